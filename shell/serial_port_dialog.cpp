#include "shell/serial_port_dialog.h"

#include "platform/settings.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace shell {

QStringList serialPortChoices(const QStringList& devices)
{
    QStringList ports{QStringLiteral("COM1"), QStringLiteral("COM2"), QStringLiteral("COM3"), QStringLiteral("COM4")};
    for (const QString& d : devices)
        if (!ports.contains(d))
            ports.append(d);
    return ports;
}

QStringList presentSerialDevices()
{
    QStringList found;
    const QDir dev(QStringLiteral("/dev"));
    for (const char* pattern : {"ttyUSB*", "ttyACM*", "ttyS*"}) {
        QStringList names = dev.entryList({QString::fromLatin1(pattern)}, QDir::System | QDir::Files, QDir::Name);
        // ttyS10 after ttyS9.
        std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        for (const QString& n : names) {
            // The kernel lists built-in UART slots that hold no chip; their type is 0.
            QFile type(QStringLiteral("/sys/class/tty/%1/type").arg(n));
            if (n.startsWith(QLatin1String("ttyS")) && type.open(QIODevice::ReadOnly)
                && type.readAll().trimmed() == "0")
                continue;
            found.append(dev.filePath(n));
        }
    }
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
    if (position < 0 || position >= static_cast<int>(std::size(kSerialSpeeds)))
        return -1;
    return kSerialSpeeds[position];
}

SerialPortDialog::SerialPortDialog(platform::Settings& settings, QStringList ports, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
{
    setWindowTitle(QStringLiteral("Параметры СОМ порта"));
    if (ports.isEmpty())
        ports = serialPortChoices(presentSerialDevices());

    m_ports = new QComboBox;
    m_ports->setObjectName(QStringLiteral("ports"));
    m_ports->addItems(ports);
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
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addLayout(buttons);
    setMinimumWidth(260);

    // Each list selects the first entry that begins with the stored text; a
    // stored speed of 0 (nothing stored) begins no entry.
    const QString port = QString::fromStdString(m_settings.readString("ComPort", ""));
    m_ports->setCurrentIndex(firstEntryStartingWith(ports, port));
    QStringList speeds;
    for (int i = 0; i < m_speeds->count(); ++i)
        speeds.append(m_speeds->itemText(i));
    m_speeds->setCurrentIndex(firstEntryStartingWith(speeds, QString::number(m_settings.readInt("BaudRate", 0))));
}

int SerialPortDialog::portPosition() const { return m_ports->currentIndex(); }
int SerialPortDialog::speedPosition() const { return m_speeds->currentIndex(); }

void SerialPortDialog::save()
{
    const int speed = speedOfPosition(m_speeds->currentIndex());
    const QString port = m_ports->currentIndex() >= 0 ? m_ports->currentText() : QString();
    m_settings.writeString("ComPort", port.toStdString());
    m_settings.writeInt("BaudRate", speed);
    accept();
}

} // namespace shell
