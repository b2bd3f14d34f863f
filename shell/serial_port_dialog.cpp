/*
 * Builds the list of serial ports a user can pick from and runs the dialog that stores the choice
 * in the settings. Free functions scan the system, format each device and merge the result with
 * the fixed COM names and the stored port. The constructor turns that merged list into combo box
 * entries, and save() turns the selection back into a name to write. The ports combo box and
 * m_choices must keep the same order and length, because an index into one is used as an index
 * into the other.
 */
#include "shell/serial_port_dialog.h"

#include "platform/serial_port.h"
#include "platform/settings.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace shell {

// A name that platform::serialDevicePath maps to an empty path counts as absent, without asking
// the file system.
bool portExistsNow(const QString& name)
{
    const std::string path = platform::serialDevicePath(name.toStdString());
    return !path.empty() && QFileInfo::exists(QString::fromStdString(path));
}

QList<SerialPortChoice> serialPortChoices(const QList<SerialPortChoice>& devices, const QString& stored,
                                          const PortExists& exists)
{
    QList<SerialPortChoice> ports;
    // Captures ports by reference, so each check sees the entries added so far. That drops a
    // repeated device as well as one named like a COM entry.
    const auto listed = [&](const QString& name) {
        return std::any_of(ports.begin(), ports.end(), [&](const SerialPortChoice& p) { return p.name == name; });
    };
    // These four are listed without asking whether they exist, so a stored "COM2" is already
    // listed and is never marked missing.
    for (const char* com : {"COM1", "COM2", "COM3", "COM4"})
        ports.append({QString::fromLatin1(com), {}});
    for (const SerialPortChoice& d : devices)
        if (!listed(d.name))
            ports.append(d);
    // The port in use is never dropped from the list, whatever the scan found.
    if (!stored.isEmpty() && !listed(stored))
        ports.prepend({stored, {}, !(exists && exists(stored))});
    return ports;
}

QList<SerialPortChoice> serialLinksIn(const QString& dir)
{
    QList<SerialPortChoice> links;
    // QDir::System is needed because the links lead to device nodes, which QDir::Files alone
    // leaves out; it also keeps links whose target is gone. A directory that does not exist gives
    // an empty list.
    const QFileInfoList entries = QDir(dir).entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& link : entries)
        if (link.isSymLink())
            links.append({link.absoluteFilePath(), QStringLiteral("→ ") + QFileInfo(link.symLinkTarget()).fileName()});
    return links;
}

QString serialPortDetails(const QString& description, const QString& maker, std::optional<quint16> vendor,
                          std::optional<quint16> product)
{
    QStringList parts;
    if (!description.trimmed().isEmpty())
        parts.append(description.trimmed());
    // Some devices report the same text twice; "Arduino Uno" made by "Arduino Uno" is shown once.
    if (!maker.trimmed().isEmpty() && maker.trimmed() != description.trimmed())
        parts.append(maker.trimmed());
    // Half an id is left out altogether. Each number is padded to four hex digits, so 0x0403 reads
    // "0403".
    if (vendor && product)
        parts.append(QStringLiteral("USB %1:%2").arg(*vendor, 4, 16, QLatin1Char('0')).arg(*product, 4, 16, QLatin1Char('0')));
    return parts.join(QStringLiteral(", "));
}

QString serialPortEntryText(const SerialPortChoice& choice)
{
    // The missing mark takes the place of any details.
    if (choice.missing)
        return choice.name + QStringLiteral(" (нет в системе)");
    return choice.details.isEmpty() ? choice.name : choice.name + QStringLiteral(" — ") + choice.details;
}

QList<SerialPortChoice> presentSerialDevices()
{
    QList<SerialPortChoice> found;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        // Turns Qt's flag and value into an optional, so a port without an id does not show up as
        // "USB 0000:0000".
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
        // Within a group a shorter name goes first, which puts ttyS9 before ttyS10; plain text
        // order would reverse them. Names of equal length compare as text.
        return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    // The stable names of USB adapters, which survive a re-plug into another socket.
    found.append(serialLinksIn(QStringLiteral("/dev/serial/by-id")));
    // The links were added after the sort, so they stay last and in name order.
    return found;
}

int firstEntryStartingWith(const QStringList& entries, const QString& prefix)
{
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].startsWith(prefix))
            return i;
    return -1;
}

int speedOfPosition(int position)
{
    // Covers both ends: -1 from an empty selection and anything past the last of the table's
    // entries.
    if (position < 0 || position >= static_cast<int>(std::size(kSerialSpeeds)))
        return -1;
    return kSerialSpeeds[position];
}

// Keeps a reference to settings, which must outlive the dialog. An empty devices list is used as
// given; only an absent one starts a scan. exists is consulted here only, while the list is built.
SerialPortDialog::SerialPortDialog(platform::Settings& settings, std::optional<QList<SerialPortChoice>> devices,
    QWidget* parent, PortExists exists)
    : QDialog(parent)
    , m_settings(settings)
{
    setWindowTitle(QStringLiteral("Параметры СОМ порта"));
    const QString stored = QString::fromStdString(m_settings.readString("ComPort", ""));
    m_choices = serialPortChoices(devices ? *devices : presentSerialDevices(), stored, exists);

    m_ports = new QComboBox;
    m_ports->setObjectName(QStringLiteral("ports"));
    // A pseudo-terminal or a link is typed; Enter does not add it to the list.
    m_ports->setEditable(true);
    // An inserted entry would have no counterpart in m_choices and would break the lookup in
    // portName().
    m_ports->setInsertPolicy(QComboBox::NoInsert);
    m_ports->setMinimumContentsLength(28);
    m_ports->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    for (const SerialPortChoice& c : m_choices)
        m_ports->addItem(serialPortEntryText(c));
    m_ports->setToolTip(QStringLiteral("Порт из списка или путь к устройству, например /dev/ttyUSB0"));
    m_speeds = new QComboBox;
    m_speeds->setObjectName(QStringLiteral("speeds"));
    for (int s : kSerialSpeeds)
        m_speeds->addItem(QString::number(s));
    m_problem = new QLabel;
    m_problem->setObjectName(QStringLiteral("problem"));
    m_problem->setStyleSheet(QStringLiteral("QLabel { color: #b71c1c; }"));
    m_problem->setWordWrap(true);
    m_problem->hide();

    m_ok = new QPushButton(QStringLiteral("ОК"));
    m_ok->setObjectName(QStringLiteral("ok"));
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &SerialPortDialog::save);
    auto* cancel = new QPushButton(QStringLiteral("Отмена"));
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // No port, no link: "ОК" waits for a name.
    connect(m_ports, &QComboBox::currentTextChanged, this, [this] {
        // Any edit also clears the last refusal, since it spoke of the previous text.
        m_ok->setEnabled(!portName().isEmpty());
        m_problem->hide();
    });

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(QStringLiteral("Номер порта")), 0, 0);
    fields->addWidget(m_ports, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("Скорость\nобмена")), 1, 0);
    fields->addWidget(m_speeds, 1, 1);
    fields->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_ok);
    buttons->addWidget(cancel);
    // The widgets were created without a parent; installing this layout makes the dialog their
    // owner.
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(m_problem);
    layout->addLayout(buttons);
    setMinimumWidth(260);

    // The stored port is an entry of its own; with none stored the first
    // entry is offered. The speed list selects the first entry that begins
    // with the stored speed; a stored speed of 0 (nothing stored) begins none.
    int port = 0;
    for (int i = 0; i < m_choices.size(); ++i)
        if (m_choices[i].name == stored)
            port = i;
    m_ports->setCurrentIndex(port);
    QStringList speeds;
    for (int i = 0; i < m_speeds->count(); ++i)
        speeds.append(m_speeds->itemText(i));
    // With 1200 stored nothing matches, the index becomes -1 and the box shows no speed; save()
    // then leaves "BaudRate" alone.
    m_speeds->setCurrentIndex(firstEntryStartingWith(speeds, QString::number(m_settings.readInt("BaudRate", 0))));
}

int SerialPortDialog::portPosition() const { return m_ports->currentIndex(); }
int SerialPortDialog::speedPosition() const { return m_speeds->currentIndex(); }

QString SerialPortDialog::portName() const
{
    const int position = m_ports->currentIndex();
    // Typing into the box leaves currentIndex where it was, so the text must still equal the entry
    // for the index to count. A chosen entry yields its bare name, without the details shown
    // beside it.
    if (position >= 0 && m_ports->currentText() == m_ports->itemText(position))
        return m_choices[position].name;
    return m_ports->currentText().trimmed();
}

// isHidden() reflects the explicit hide() and show() calls, so this also works while the dialog
// itself is not on screen; isVisible() would not.
QString SerialPortDialog::problem() const { return m_problem->isHidden() ? QString() : m_problem->text(); }

void SerialPortDialog::save()
{
    const QString port = portName();
    // Checked before the first write, so a refusal leaves both settings as they were. The empty
    // test matters when save() is called directly, past the disabled button.
    if (port.isEmpty() || platform::serialDevicePath(port.toStdString()).empty()) {
        m_problem->setText(QStringLiteral("«%1» не называет устройство: выберите порт из списка или укажите путь, "
                                          "например /dev/ttyUSB0").arg(port));
        m_problem->show();
        return;
    }
    // Stores the name as chosen or typed, not the device path it resolves to.
    m_settings.writeString("ComPort", port.toStdString());
    // A speed the list does not offer stays as stored.
    if (const int speed = speedOfPosition(m_speeds->currentIndex()); speed > 0)
        m_settings.writeInt("BaudRate", speed);
    accept();
}

} // namespace shell
