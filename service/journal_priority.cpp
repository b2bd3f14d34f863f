#include "service/journal_priority.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace service {

namespace {

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

template <typename T>
bool number(std::string_view s, T& out)
{
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

} // namespace

bool streamIsJournal(const char* journalStream, int fd)
{
    if (journalStream == nullptr || *journalStream == '\0')
        return false;
    const std::string_view v(journalStream);
    const std::size_t colon = v.find(':');
    if (colon == std::string_view::npos)
        return false;
    unsigned long long device = 0, inode = 0;
    if (!number(v.substr(0, colon), device) || !number(v.substr(colon + 1), inode))
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

Priority noticePriority(std::string_view text)
{
    // The serial port that did not open, the day files not written, the
    // journal file not opened: nothing is recorded until it is mended.
    static constexpr std::array<std::string_view, 3> kErrors = {
        "Ошибка!!!", "Архив: запись в файлы не идёт", "Журнал: файл"};
    for (const std::string_view e : kErrors)
        if (startsWith(text, e))
            return Priority::Error;
    // A link that came back, writing that goes on again.
    if (startsWith(text, "Архив: запись в файлы снова идёт")
        || (startsWith(text, "Порт ") && contains(text, " снова открыт"))
        || (startsWith(text, "Связь с сервером Modbus TCP ") && contains(text, " восстановлена")))
        return Priority::Notice;
    // A lost link (opened again by itself), a refused set-point, the broker,
    // a file of the working directory that did not load.
    return Priority::Warning;
}

PriorityLines PriorityLines::forStandardError()
{
    return PriorityLines(streamIsJournal(std::getenv("JOURNAL_STREAM"), STDERR_FILENO));
}

std::string PriorityLines::operator()(Priority p, std::string_view line) const
{
    std::string out;
    if (m_prefixed) {
        out += '<';
        out += static_cast<char>('0' + static_cast<int>(p));
        out += '>';
    }
    out += line;
    out += '\n';
    return out;
}

} // namespace service
