/*
 * Carries out one line of text as a command to the station and renders the station's state as
 * lines of text. execute splits the line into words, chooses the branch by the first one and fills
 * a Result, in which a refusal and an outcome are kept apart. The status lines are already escaped
 * by printable, but error and done can repeat words of the input as they came, so the caller
 * escapes them before showing them. The station is held by reference and has to outlive the
 * commands object.
 */
#include "service/headless_commands.h"

#include "service/command_line.h"
#include "service/printable.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <utility>

namespace service {

namespace {

// The words are views into line, so they are valid only as long as its buffer. A carriage return
// counts as a blank: "set 1  5\r" gives "set", "1" and "5", and no empty word for the double blank
// or the end.
std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r')
            ++j;
        if (j > i)
            out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// Only a text that is a number to its last character counts. "12a", "1.5" and a number too large
// for long long give nullopt, and "set" then treats them as channel codes.
std::optional<long long> wholeNumber(std::string_view s)
{
    long long n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;
    return n;
}


std::string valueText(const core::ChannelRecord& r)
{
    const double v = r.currentValue();
    // The mark for a missing value is caught before formatting, so that it is not printed as if it
    // were a reading.
    if (core::isNoValue(v))
        return "нет";
    // A discrete channel shows "1" even when its record asks for two decimals. For the others the
    // count is held within 0 to 9, whatever the record says.
    const int decimals = r.isDiscrete() ? 0 : std::clamp<int>(r.decimals, 0, 9);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string noBlanks(std::string s)
{
    // An empty word would make a column vanish for a reader that splits the line at blanks, hence
    // "-". For the same reason "K 1" becomes "K_1".
    if (s.empty())
        return "-";
    for (char& c : s)
        if (c == ' ' || c == '\t')
            c = '_';
    return s;
}

// Pads to width characters (not bytes: codes and units are UTF-8).
std::string padded(std::string s, std::size_t width, bool right = false)
{
    // Continuation bytes of UTF-8 have the form 10xxxxxx and are not counted: "кПа" is six bytes
    // but three characters, so a width of 8 adds five blanks. A text wider than the column is kept
    // whole and shifts what follows.
    std::size_t chars = 0;
    for (const char c : s)
        chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (chars < width)
        s = right ? std::string(width - chars, ' ') + s : s + std::string(width - chars, ' ');
    return s;
}

} // namespace

std::vector<std::string> channelLines(const core::Station& station)
{
    std::vector<std::string> out;
    const core::ChannelTable& t = station.table();
    for (int i = 0; i <= t.lastIndex(); ++i) {
        const core::ChannelRecord& r = t.at(i);
        // A write is pending only on a setpoint (measured is 0) whose value has not been written
        // yet. Relaxed loads are enough, as each flag is only shown and orders no other data.
        const bool pending = r.measured == 0 && r.written.load(std::memory_order_relaxed) == 0;
        const bool alarm = r.alarmState.load(std::memory_order_relaxed) != 0;
        out.push_back(padded(std::to_string(i), 3, true) + "  " + padded(noBlanks(printable(r.code)), 12) + " "
            + padded(valueText(r), 12, true) + "  " + padded(noBlanks(printable(r.unit)), 8) + " "
            + padded(pending ? "запись" : "-", 6) + " " + (alarm ? "авария" : "норма"));
    }
    return out;
}

std::vector<std::string> summaryLines(const core::Station& station)
{
    // The status is fetched once, and all the lines are built from this one value.
    const core::StationStatus s = station.status();
    std::vector<std::string> out;
    out.push_back("# опрос " + std::string(s.running ? "идёт" : "остановлен") + "; каналов "
        + std::to_string(s.channels) + "; ждут записи " + std::to_string(s.pendingWrites) + "; период трендов "
        + std::to_string(s.tPeriod) + " с");
    out.push_back("# порт " + std::string(s.portOpen ? "открыт" : "не открыт") + "; обменов "
        + std::to_string(s.transactions) + ", успешно " + std::to_string(s.successes) + ", без ответа "
        + std::to_string(s.noReply) + ", ошибок CRC " + std::to_string(s.crcFailures) + ", не эхо "
        + std::to_string(s.notEcho) + ", не отправлено " + std::to_string(s.writeFailures) + ", порт закрыт "
        + std::to_string(s.portNotOpen) + ", исключений " + std::to_string(s.exceptions) + ", неверных ответов "
        + std::to_string(s.badReplies) + (s.portLost ? "; линия оборвалась, порт открывается заново" : ""));
    if (s.lanUsed)
        out.push_back("# Modbus TCP: соединение " + std::string(s.lanConnected ? "есть" : "нет") + "; обменов "
            + std::to_string(s.lanTransactions) + ", успешно " + std::to_string(s.lanSuccesses));
    for (const auto& slave : s.slaves)
        out.push_back("# " + core::slaveStatusText(slave));
    if (s.pollOverruns != 0)
        out.push_back("# циклов опроса дольше периода: " + std::to_string(s.pollOverruns));
    for (const auto& l : s.componentLines)
        out.push_back("# " + l);
    // Names and errors may carry text from files and from peers.
    for (auto& l : out)
        l = printable(l);
    return out;
}

HeadlessCommands::HeadlessCommands(core::Station& station, std::function<void()> stopped)
    : m_station(station)
    , m_stopped(std::move(stopped))
{
}

HeadlessCommands::Result HeadlessCommands::execute(std::string_view line)
{
    Result r;
    const auto w = words(line);
    if (w.empty())
        return r;
    const std::string_view cmd = w[0];
    // Each command without parameters asks this before it acts, so "stop now" is refused with the
    // station untouched.
    auto noArguments = [&]() {
        if (w.size() == 1)
            return true;
        r.error = std::string(cmd) + ": команда без параметров";
        return false;
    };
    if (cmd == "start") {
        if (noArguments()) {
            // The wording is chosen before start(), because afterwards running() no longer tells
            // whether the command changed anything.
            r.done = m_station.running() ? "опрос уже идёт" : "опрос запущен";
            m_station.start();
        }
    } else if (cmd == "stop") {
        if (noArguments()) {
            // Remembered before stop() for the same reason; it also keeps a repeated "stop" from
            // calling m_stopped a second time.
            const bool wasRunning = m_station.running();
            r.done = wasRunning ? "опрос остановлен" : "опрос уже остановлен";
            m_station.stop();
            if (wasRunning && m_stopped)
                m_stopped();
        }
    } else if (cmd == "status") {
        if (noArguments()) {
            r.out = channelLines(m_station);
            for (auto& l : summaryLines(m_station))
                r.out.push_back(std::move(l));
        }
    } else if (cmd == "ack") {
        if (noArguments()) {
            const int n = m_station.alarms().acknowledge();
            r.done = n == 0 ? "нет неквитированных аварий" : "квитировано аварий: " + std::to_string(n);
        }
    } else if (cmd == "quit") {
        if (noArguments())
            r.quit = true;
    } else if (cmd == "set") {
        if (w.size() != 3) {
            r.error = "set: нужно set N ЗНАЧЕНИЕ (N — номер или код канала)";
            return r;
        }
        // A number is an index; anything else is looked up as a channel code.
        int channel = -1;
        // The number wins: a channel whose code is "12" cannot be named by that code here, as "12"
        // is taken as index 12.
        if (const auto n = wholeNumber(w[1])) {
            // The range is checked on the long long, before the cast to int could change the
            // number. This is the limit of the table's slots, not of the loaded channels: with
            // three channels, index 7 passes here and is refused by setSetpoint.
            if (*n < 0 || *n >= core::kChannelSlots) {
                r.error = "set: нет канала " + std::string(w[1]);
                return r;
            }
            channel = static_cast<int>(*n);
        } else {
            const core::ChannelTable& t = m_station.table();
            // The search ends at the first match, so of channels with equal codes the one with the
            // lowest index is set.
            for (int i = 0; i <= t.lastIndex() && channel < 0; ++i)
                if (t.at(i).code == w[1])
                    channel = i;
            if (channel < 0) {
                r.error = "set: нет канала с кодом " + std::string(w[1]);
                return r;
            }
        }
        const auto value = decimalNumber(w[2]);
        if (!value) {
            r.error = "set: \"" + std::string(w[2]) + "\" не число";
            return r;
        }
        // An empty refusal means that the value was accepted, not that it has reached the device;
        // the text in done therefore says that it waits to be written.
        const std::string refusal = m_station.setSetpoint(channel, *value);
        if (!refusal.empty())
            r.error = "set: " + refusal;
        else
            r.done = "канал " + std::to_string(channel) + ": уставка " + std::string(w[2]) + " ждёт записи";
    } else {
        r.error = "неизвестная команда \"" + std::string(cmd) + "\" (start, stop, set N ЗНАЧЕНИЕ, ack, status, quit)";
    }
    return r;
}

} // namespace service
