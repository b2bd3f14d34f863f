/*
 * Checks the settings store against real INI files in temporary folders. Writers and readers are
 * mostly separate objects, often in separate scopes, so a value has to pass through the file and
 * not just through one object's memory. Other writers (a raw QSettings, the plain INI class, a
 * QFile) stand in for other programs that share the file.
 */
#include "platform/ini_settings.h"
#include "platform/qt_settings.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using platform::QtSettings;

TEST(QtSettings, ValuesLiveInTheSettingsGroupAndConvertOnRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("station.ini");
    {
        QtSettings s(path);
        EXPECT_FALSE(s.readString("ComPort").has_value());
        EXPECT_EQ(s.readInt("Start_ON", 0), 0);
        s.writeInt("Start_ON", 1);
        s.writeString("ComPort", "COM3");
        s.writeString("Label", "ЛАРГ");
    }
    {
        // Another process leaves a number as text with blanks around it.
        QSettings raw(path, QSettings::IniFormat);
        EXPECT_EQ(raw.value("Settings/Start_ON").toString(), "1");
        raw.setValue("Settings/T_period", " 30 ");
        raw.setValue("Settings/BaudRate", "fast");
    }
    QtSettings s(path);
    EXPECT_EQ(s.readInt("Start_ON", 0), 1);
    // Blanks around a number are ignored, so " 30 " reads as 30, while "fast" is no number and
    // gives the default 1.
    EXPECT_EQ(s.readInt("T_period", 1), 30);
    EXPECT_EQ(s.readInt("BaudRate", 1), 1);
    EXPECT_EQ(s.readString("ComPort", ""), "COM3");
    EXPECT_EQ(s.readString("Label", ""), "ЛАРГ");
}

TEST(QtSettings, NativeLocationIsTheStationsOwn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Has to be set before s is built, because the native path depends on it.
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    QtSettings s;
    s.writeInt("Start_ON", 0);
    EXPECT_EQ(s.location(), dir.filePath(QStringLiteral("VELTON/ЛАРГ-Орвелло.conf")));
}

// The service's plain INI reader and writer and the window's settings store
// share one file: each reads what the other wrote.
TEST(QtSettings, SharesItsIniFileWithThePlainReaderAndWriter)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("station.ini");
    // Texts that strain INI quoting: empty, with separators, with outer blanks, with control
    // characters, and with a leading "@", which QSettings uses to mark typed values. The split
    // literals stop an escape from swallowing the next character ("\x01" "F" is two characters),
    // and the length 5 keeps the text going past its NUL.
    const std::vector<std::string> texts = {"/dev/ttyUSB0", "", "ЛАРГ-Орвелло", "a,b;c=d", " padded ",
        "quote\"back\\slash", "tab\tline\nend", std::string("nul\0" "1", 5), "@at", "\x01" "F",
        "@x;", "@@", "@ String(1), two", "@String(x)", "@Invalid()"};
    {
        platform::IniSettings plain(path.toStdString());
        plain.writeInt("Start_ON", 1);
        for (std::size_t i = 0; i < texts.size(); ++i)
            plain.writeString("Text" + std::to_string(i), texts[i]);
    }
    {
        QtSettings qt(path);
        EXPECT_EQ(qt.readInt("Start_ON", 0), 1);
        for (std::size_t i = 0; i < texts.size(); ++i)
            EXPECT_EQ(qt.readString("Text" + std::to_string(i)), texts[i]) << i;
        qt.writeInt("BaudRate", 9600);
        // New key names make the Qt side do the writing; under the old "Text" names the values
        // would match and the writes would be skipped.
        for (std::size_t i = 0; i < texts.size(); ++i)
            qt.writeString("Back" + std::to_string(i), texts[i]);
    }
    platform::IniSettings plain(path.toStdString());
    EXPECT_EQ(plain.readInt("BaudRate", 0), 9600);
    EXPECT_EQ(plain.readInt("Start_ON", 0), 1);
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(plain.readString("Back" + std::to_string(i)), texts[i]) << i;
}

// A station started with nothing changed must leave its settings file as the
// user (or another program) wrote it: same bytes, same time, same key order.
TEST(QtSettings, WritingTheStoredValueAgainLeavesTheFileUntouched)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("orvello.ini");
    const QByteArray original = "[Settings]\nStart_ON=1\nComPort=/dev/ttyUSB0\nBaudRate=9600\nSource=modbus\n";
    {
        // Written as raw bytes and closed at the end of the scope, so the starting content is
        // settled before the time is set.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(original);
    }
    // An hour in the past, so that even a rewrite with identical bytes would show in the
    // modification time.
    const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    }
    auto bytes = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QtSettings s(path);
    s.writeInt("Start_ON", 1);
    s.writeString("ComPort", "/dev/ttyUSB0");
    s.writeInt("BaudRate", 9600);
    s.writeString("Source", "modbus");
    EXPECT_EQ(bytes(), original);
    EXPECT_EQ(QFileInfo(path).lastModified(), old);

    // A changed value is written; a number stored as other text is a change.
    const struct {
        const char* name;
        std::int64_t value;
    } changes[] = {{"Start_ON", 0}, {"BaudRate", 19200}};
    for (const auto& c : changes) {
        s.writeInt(c.name, c.value);
        // A second object reads the value, which shows that it reached the file. The default -1 is
        // neither of the written values, so a missing key fails too.
        EXPECT_EQ(QtSettings(path).readInt(c.name, -1), c.value) << c.name;
    }
    EXPECT_NE(bytes(), original);
    s.writeString("Source", "");
    // An empty text is a stored value and must not read as a missing key.
    EXPECT_EQ(QtSettings(path).readString("Source", "<absent>"), "");
}
