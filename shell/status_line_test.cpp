/*
 * Fills the status structures by hand and compares the texts made from them, so no station,
 * archive or window is needed. The status bar tests compare the whole list of parts, which checks
 * their order and the absence of further parts along with the wording. The alarm tests run both
 * alarm functions on the same counts.
 */
#include "shell/status_line.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

using Parts = std::vector<std::string>;

TEST(StatusLine, StoppedWithoutFailuresSaysOnlyThat)
{
    // Relies on the defaults of both structures: not running, no slaves and every counter 0. A new
    // field whose default yields a part would fail here.
    EXPECT_EQ(statusLineParts({}, {}), Parts{"Сбор данных остановлен"});
}

TEST(StatusLine, RunningShowsTheDayFileAndOnlyTheFailuresThatOccurred)
{
    core::StationStatus s;
    s.running = true;
    s.noReply = 3;
    s.crcFailures = 1;
    ArchiveFacts a;
    a.dayFile = "1812.arh";
    a.slotsWritten = 42;
    a.lastWriteTime = "07:08:09";
    a.writeFailures = 2;
    // The counters left at 0 leave no trace, not even a comma, and those shown keep the order of
    // the label list.
    EXPECT_EQ(statusLineParts(s, a), (Parts{"Сбор данных идёт", "Архив: 1812.arh, записано срезов 42, последний срез 07:08:09",
                                         "Modbus: нет ответа 3, ошибок CRC 1", "Сбои архива: ошибок записи 2"}));
}

TEST(StatusLine, ComponentTextsFollowTheArchive)
{
    core::StationStatus s;
    s.running = true;
    s.noReply = 1;
    s.componentStatusBar = {"MQTT: подключено, отправлено 5"};
    ArchiveFacts a;
    a.dayFile = "1812.arh";
    // The slot count is shown even at 0, unlike the failure counters, and the empty write time
    // drops the last piece of the archive text.
    EXPECT_EQ(statusLineParts(s, a), (Parts{"Сбор данных идёт", "Архив: 1812.arh, записано срезов 0",
                                         "MQTT: подключено, отправлено 5", "Modbus: нет ответа 1"}));
}

TEST(StatusLine, FilesSetAsideAndJournalFileErrorsAreShown)
{
    ArchiveFacts a;
    a.setAsideCount = 2;
    a.lastSetAside = "1812.arh → 1812-2025.arh";
    a.journalFileErrors = 4;
    // No day file is set, so these two parts must appear without the archive part and while
    // acquisition is stopped.
    EXPECT_EQ(statusLineParts({}, a), (Parts{"Сбор данных остановлен",
                                          "Отложено файлов архива: 2 (последний 1812.arh → 1812-2025.arh)",
                                          "Журнал: не записано в файл строк 4"}));
}

TEST(StatusLine, AlarmCounts)
{
    const struct {
        int active, unacknowledged;
        const char* summary;
        const char* counts;
    } cases[] = {
        {0, 0, "Аварий нет", ""},
        {2, 1, "Аварии: активных 2, неквитированных 1", "2 / 1"},
        {0, 3, "Аварии: активных 0, неквитированных 3", "0 / 3"}, // gone, not yet acknowledged
        {4, 0, "Аварии: активных 4, неквитированных 0", "4 / 0"},
    };
    for (const auto& c : cases) {
        core::AlarmSummary a;
        a.active = c.active;
        a.unacknowledged = c.unacknowledged;
        EXPECT_EQ(alarmSummaryText(a), c.summary);
        EXPECT_EQ(alarmCountsText(a), c.counts);
    }
}

TEST(StatusLine, LostPortAndEverySlaveWithItsState)
{
    core::StationStatus s;
    s.running = true;
    s.portLost = true;
    s.exceptions = 2;
    core::SlaveStatus one;
    // Its answering flag keeps the default, and the text expected for it has no "нет связи".
    one.unit = 1;
    one.reads = 10;
    one.failures = 2;
    one.lastReason = "исключение 2: недопустимый адрес данных";
    core::SlaveStatus five;
    five.lan = true;
    five.unit = 5;
    five.reads = 4;
    five.failures = 4;
    five.lastReason = "нет ответа";
    five.answering = false;
    s.slaves = {one, five};
    // The failures of a slave that answers are shown with their reason too; the lost link is added
    // only for unit 5. The running station has no archive part here because the day file is empty.
    EXPECT_EQ(statusLineParts(s, {}),
        (Parts{"Сбор данных идёт", "Modbus: порт потерян, открывается заново; исключений 2",
            "Устройства (опросов/сбоев): 1 — 10/2 (исключение 2: недопустимый адрес данных); "
            "5 TCP — 4/4, нет связи (нет ответа)"}));
}

} // namespace
} // namespace shell
