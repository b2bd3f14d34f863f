#include "platform/qt_settings.h"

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
    EXPECT_EQ(s.readInt("T_period", 1), 30);
    EXPECT_EQ(s.readInt("BaudRate", 1), 1);
    EXPECT_EQ(s.readString("ComPort", ""), "COM3");
    EXPECT_EQ(s.readString("Label", ""), "ЛАРГ");
}

TEST(QtSettings, NativeLocationIsTheStationsOwn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    QtSettings s;
    s.writeInt("Start_ON", 0);
    EXPECT_EQ(s.location(), dir.filePath(QStringLiteral("VELTON/ЛАРГ-Орвелло.conf")));
}
