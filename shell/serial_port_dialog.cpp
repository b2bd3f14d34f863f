/*
 * Collects the serial ports on offer and lets the user store one of them together with a speed.
 * Devices found by the system are sorted, then appended to the fixed COM names without duplicates.
 * The dialog keeps that list in m_choices in the same order as its combo box, so a position in the
 * box is also an index into the list. Opening selects entries from the stored settings, and save()
 * turns the positions back into a name and a speed.
 */
#include "shell/serial_port_dialog.h"

#include "platform/settings.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace shell {

QList<SerialPortChoice> serialPortChoices(const QList<SerialPortChoice>& devices)
{
    QList<SerialPortChoice> ports;
    // These four are offered whether or not such a port exists, and carry no details.
    for (const char* com : {"COM1", "COM2", "COM3", "COM4"})
        ports.append({QString::fromLatin1(com), {}});
    // Compares names alone, against a list that grows as it goes. A device named "COM2" is dropped
    // and the fixed entry keeps its empty details; of two devices with one name the first stays.
    for (const SerialPortChoice& d : devices)
        if (std::none_of(ports.begin(), ports.end(), [&](const SerialPortChoice& p) { return p.name == d.name; }))
            ports.append(d);
    return ports;
}

QString serialPortDetails(const QString& description, const QString& maker, std::optional<quint16> vendor,
                          std::optional<quint16> product)
{
    QStringList parts;
    if (!description.trimmed().isEmpty())
        parts.append(description.trimmed());
    // Some devices give the same text for both, which would otherwise appear twice.
    if (!maker.trimmed().isEmpty() && maker.trimmed() != description.trimmed())
        parts.append(maker.trimmed());
    // Half an id is left out. Each half is padded to four hex digits, so 0x0403 reads "0403".
    if (vendor && product)
        parts.append(QStringLiteral("USB %1:%2").arg(*vendor, 4, 16, QLatin1Char('0')).arg(*product, 4, 16, QLatin1Char('0')));
    return parts.join(QStringLiteral(", "));
}

QString serialPortEntryText(const SerialPortChoice& choice)
{
    return choice.details.isEmpty() ? choice.name : choice.name + QStringLiteral(" — ") + choice.details;
}

QList<SerialPortChoice> presentSerialDevices()
{
    QList<SerialPortChoice> found;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        // Turns Qt's flag and value into one optional, so that an unknown id is not shown as 0000.
        const auto id = [](bool has, quint16 v) { return has ? std::optional<quint16>(v) : std::nullopt; };
        found.append({info.systemLocation(),
                      serialPortDetails(info.description(), info.manufacturer(),
                                        id(info.hasVendorIdentifier(), info.vendorIdentifier()),
                                        id(info.hasProductIdentifier(), info.productIdentifier()))});
    }
    // USB adapters first; ttyS10 after ttyS9.
    const auto group = [](const QString& name) {
        return name.contains(QLatin1String("ttyUSB")) ? 0 : name.contains(QLatin1String("ttyACM")) ? 1 : 2;
    };
    std::stable_sort(found.begin(), found.end(), [&](const SerialPortChoice& a, const SerialPortChoice& b) {
        if (group(a.name) != group(b.name))
            return group(a.name) < group(b.name);
        // Within a group the shorter name goes first, which puts numbers in order without parsing
        // them: ttyS9 before ttyS10, where plain text order would reverse them.
        return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    return found;
}

int firstEntryStartingWith(const QStringList& entries, const QString& prefix)
{
    // The first match wins, even if a later entry fits better. For devices the sorting helps:
    // /dev/ttyUSB1 stands before /dev/ttyUSB10, so a stored "/dev/ttyUSB1" finds its own entry
    // when it is present.
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].startsWith(prefix))
            return i;
    return -1;
}

int speedOfPosition(int position)
{
    // An empty selection arrives as -1 and must not be used as an index.
    if (position < 0 || position >= static_cast<int>(std::size(kSerialSpeeds)))
        return -1;
    return kSerialSpeeds[position];
}

SerialPortDialog::SerialPortDialog(platform::Settings& settings, QList<SerialPortChoice> ports, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_choices(ports.isEmpty() ? serialPortChoices(presentSerialDevices()) : std::move(ports))
{
    setWindowTitle(QStringLiteral("Параметры СОМ порта"));

    m_ports = new QComboBox;
    // The tests find the widgets by these object names.
    m_ports->setObjectName(QStringLiteral("ports"));
    // Holds the bare names in the order of the combo box, so an index found here is valid there.
    // The entry texts may carry details that are not stored.
    QStringList names;
    for (const SerialPortChoice& c : m_choices) {
        m_ports->addItem(serialPortEntryText(c));
        names.append(c.name);
    }
    m_speeds = new QComboBox;
    m_speeds->setObjectName(QStringLiteral("speeds"));
    for (int s : kSerialSpeeds)
        m_speeds->addItem(QString::number(s));

    auto* ok = new QPushButton(QStringLiteral("ОК"));
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &SerialPortDialog::save);

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(QStringLiteral("Номер порта")), 0, 0);
    fields->addWidget(m_ports, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("Скорость\nобмена")), 1, 0);
    fields->addWidget(m_speeds, 1, 1);
    fields->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    // Being set on the dialog, this layout hands it the ownership of the widgets, which were
    // created without a parent.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    setMinimumWidth(260);

    // Each list selects the first entry that begins with the stored text; a
    // stored speed of 0 (nothing stored) begins no entry.
    const QString port = QString::fromStdString(m_settings.readString("ComPort", ""));
    // An index of -1 leaves the box without a selection, as with a stored port that is no longer
    // listed.
    m_ports->setCurrentIndex(firstEntryStartingWith(names, port));
    QStringList speeds;
    for (int i = 0; i < m_speeds->count(); ++i)
        speeds.append(m_speeds->itemText(i));
    m_speeds->setCurrentIndex(firstEntryStartingWith(speeds, QString::number(m_settings.readInt("BaudRate", 0))));
}

int SerialPortDialog::portPosition() const { return m_ports->currentIndex(); }
int SerialPortDialog::speedPosition() const { return m_speeds->currentIndex(); }

void SerialPortDialog::save()
{
    // With nothing selected, an empty name and a speed of -1 replace the stored values. At the
    // next opening the empty name selects "COM1", while "-1" begins no speed.
    const int speed = speedOfPosition(m_speeds->currentIndex());
    const int position = m_ports->currentIndex();
    const QString port = position >= 0 ? m_choices[position].name : QString();
    m_settings.writeString("ComPort", port.toStdString());
    m_settings.writeInt("BaudRate", speed);
    accept();
}

} // namespace shell
