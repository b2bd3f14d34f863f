#include "shell/status_line.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

using Parts = std::vector<std::string>;

TEST(StatusLine, StoppedWithoutFailuresSaysOnlyThat)
{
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
    EXPECT_EQ(statusLineParts(s, a), (Parts{"Сбор данных идёт", "Архив: 1812.arh, записано срезов 42, последний срез 07:08:09",
                                         "Modbus: нет ответа 3, ошибок CRC 1", "Сбои архива: ошибок записи 2"}));
}

TEST(StatusLine, FilesSetAsideAndJournalFileErrorsAreShown)
{
    ArchiveFacts a;
    a.setAsideCount = 2;
    a.lastSetAside = "1812.arh → 1812-2025.arh";
    a.journalFileErrors = 4;
    EXPECT_EQ(statusLineParts({}, a), (Parts{"Сбор данных остановлен",
                                          "Отложено файлов архива: 2 (последний 1812.arh → 1812-2025.arh)",
                                          "Журнал: не записано в файл строк 4"}));
}

} // namespace
} // namespace shell
