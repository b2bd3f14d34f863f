/*
 * Turns the station's state and the archive's facts into the Russian texts of the status bar and
 * the alarm texts. The functions keep no state and work only from their arguments, so they may be
 * called in any order. Parts are added in display order and one with nothing to tell is left out,
 * so the index of a part is not fixed. Counter lists come from one helper; the lost port and the
 * archive's last error are then joined to them with "; ".
 */
#include "shell/status_line.h"

#include <utility>

namespace shell {

namespace {

// "label N" for every non-zero counter, joined with ", "; empty when all are 0.
std::string nonZero(std::initializer_list<std::pair<const char*, std::uint64_t>> counters)
{
    std::string text;
    for (const auto& [label, n] : counters) {
        if (n == 0)
            continue;
        // The comma depends on the text so far and not on the position, because zero counters are
        // skipped: counts 0, 3, 1 give one comma, between the second and the third.
        if (!text.empty())
            text += ", ";
        text += label;
        text += ' ';
        text += std::to_string(n);
    }
    return text;
}

} // namespace

std::vector<std::string> statusLineParts(const core::StationStatus& s, const ArchiveFacts& a)
{
    std::vector<std::string> parts;
    parts.push_back(s.running ? "Сбор данных идёт" : "Сбор данных остановлен");
    // Without a day file the number of slots is not shown either; before the first write the text
    // ends after the count.
    if (!a.dayFile.empty())
        parts.push_back("Архив: " + a.dayFile + ", записано срезов " + std::to_string(a.slotsWritten)
            + (a.lastWriteTime.empty() ? "" : ", последний срез " + a.lastWriteTime));
    // The components' short texts (the MQTT link) come early, where a narrow window still shows them.
    parts.insert(parts.end(), s.componentStatusBar.begin(), s.componentStatusBar.end());

    std::string link = nonZero({{"порт не открыт", s.portNotOpen}, {"ошибок передачи", s.writeFailures},
        {"нет ответа", s.noReply}, {"ошибок CRC", s.crcFailures}, {"ответ не эхо", s.notEcho},
        {"исключений", s.exceptions}, {"неверных ответов", s.badReplies}});
    // The lost port is reported even when every counter is 0, and then without the "; ".
    if (s.portLost)
        link = "порт потерян, открывается заново" + (link.empty() ? "" : "; " + link);
    if (!link.empty())
        parts.push_back("Modbus: " + link);
    if (!s.slaves.empty()) {
        // One short field for every controller, so that a station with
        // several still fits the bar: address, requests / failures, the
        // last failure while there are any, and a lost link.
        std::string slaves = "Устройства (опросов/сбоев):";
        for (std::size_t k = 0; k < s.slaves.size(); ++k) {
            const core::SlaveStatus& x = s.slaves[k];
            slaves += (k == 0 ? " " : "; ") + std::to_string(x.unit) + (x.lan ? " TCP" : "") + " — "
                + std::to_string(x.reads) + "/" + std::to_string(x.failures);
            if (!x.answering)
                slaves += ", нет связи";
            if (x.failures != 0 && !x.lastReason.empty())
                slaves += " (" + x.lastReason + ")";
        }
        parts.push_back(slaves);
    }

    std::string archive = nonZero({{"ошибок записи", a.writeFailures}, {"пропущено срезов", a.slotsSkipped},
        {"ошибок создания файла", a.createFailures}, {"ошибок чтения", a.reloadFailures}});
    // An error text alone is enough to make the part appear, with all four counters at 0.
    if (!a.lastError.empty())
        archive += (archive.empty() ? "" : "; ") + a.lastError;
    if (!archive.empty())
        parts.push_back("Сбои архива: " + archive);
    if (a.setAsideCount != 0)
        parts.push_back("Отложено файлов архива: " + std::to_string(a.setAsideCount) + " (последний " + a.lastSetAside + ")");
    if (a.journalFileErrors != 0)
        parts.push_back("Журнал: не записано в файл строк " + std::to_string(a.journalFileErrors));
    return parts;
}

std::string alarmSummaryText(const core::AlarmSummary& a)
{
    if (a.active == 0 && a.unacknowledged == 0)
        return "Аварий нет";
    return "Аварии: активных " + std::to_string(a.active) + ", неквитированных " + std::to_string(a.unacknowledged);
}

std::string alarmCountsText(const core::AlarmSummary& a)
{
    // Both must be 0: an alarm that has gone but is not acknowledged still gives "0 / 1".
    if (a.active == 0 && a.unacknowledged == 0)
        return {};
    return std::to_string(a.active) + " / " + std::to_string(a.unacknowledged);
}

} // namespace shell
