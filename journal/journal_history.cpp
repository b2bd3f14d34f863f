/*
 * Reads a text log from a byte offset back towards its start, and sorts single lines by their
 * layout. Each call to older() puts the blocks just before m_position in front of the partial line
 * left in m_carry, returns the whole lines and keeps the new partial one for the next call. Once
 * the size is known, m_position falls until it reaches 0, and then no carry is left either. The
 * classifier keeps no state and expects lines already decoded to UTF-8.
 */
#include "journal/journal_history.h"

#include "formats/cp1251.h"
#include "platform/posix_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace journal {

LineKind journalLineKind(std::string_view line)
{
    // "05.03.2026 - 07:08:09;" and then ";T1 …" (alarm), "*;T1 …" (return to
    // normal), ";T1,T2 нет связи …" / ";T1,T2 связь … восстановлена" (a
    // controller's link), " квитирование" (" квитирование (центр: ivanov)" when
    // a dispatcher acknowledged from the centre) or " опрос остановлен
    // оператором"; the year may have any number of digits.
    const std::size_t dash = line.find(" - ");
    // A dash at 6 or later proves that line[2] and line[5] exist, so it is tested before them.
    if (dash == std::string_view::npos || dash < 6 || line[2] != '.' || line[5] != '.')
        return LineKind::Other;
    const std::size_t time = dash + 3;
    // With a four-digit year dash is 10, time 13 and the stamp 22 bytes long; the size test also
    // keeps substr() below in range.
    if (line.size() < time + 9 || line[time + 2] != ':' || line[time + 5] != ':' || line[time + 8] != ';')
        return LineKind::Other;
    const std::string_view rest = line.substr(time + 9);
    if (rest.starts_with(";")) {
        const std::size_t blank = rest.find(' ');
        // Matching starts after the first blank, so a channel code cannot pass for a link message.
        const std::string_view message = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
        if (message.starts_with("нет связи с устройством")
            || (message.starts_with("устройство ") && message.find(" отвечает исключением ") != std::string_view::npos))
            return LineKind::LinkLost;
        if (message.starts_with("связь с устройством") && message.ends_with("восстановлена"))
            return LineKind::LinkRestored;
        return LineKind::Alarm;
    }
    if (rest.starts_with("*;"))
        return LineKind::Normal;
    constexpr std::string_view kFromCentre = " квитирование (центр: ";
    // The size test demands at least one byte of name before ")".
    const bool fromCentre =
        rest.starts_with(kFromCentre) && rest.size() > kFromCentre.size() + 1 && rest.ends_with(")");
    if (rest == " квитирование" || fromCentre)
        return LineKind::Acknowledgement;
    if (rest == " опрос остановлен оператором")
        return LineKind::Stop;
    return LineKind::Other;
}

JournalHistory::JournalHistory(std::string path, std::int64_t end)
    : m_path(std::move(path))
    , m_position(end)
{
}

std::vector<std::string> JournalHistory::older()
{
    std::vector<std::string> lines;
    if (atBeginning())
        return lines;
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        m_error = "Журнал: файл \"" + m_path + "\" не прочитан: " + std::strerror(errno);
        // Position 0 without a carry makes atBeginning() true, which ends a caller's loop.
        m_position = 0;
        m_carry.clear();
        return lines;
    }
    if (m_position < 0) {
        struct stat st {};
        // The size is taken once, so lines appended later are not returned.
        m_position = ::fstat(fd, &st) == 0 ? st.st_size : 0;
    }

    // Whole lines of one block at least; a line longer than a block takes
    // as many blocks as it needs.
    std::string text = std::move(m_carry);
    m_carry.clear();
    std::size_t firstWhole = std::string::npos;
    do {
        const std::int64_t start = std::max<std::int64_t>(0, m_position - static_cast<std::int64_t>(kBlockBytes));
        std::string block(static_cast<std::size_t>(m_position - start), '\0');
        const std::size_t got =
            platform::readAllAt(fd, static_cast<std::uint64_t>(start), block.data(), block.size()).done;
        if (got < block.size()) { // cut short meanwhile: read nothing more
            m_error = "Журнал: файл \"" + m_path + "\" прочитан не до конца";
            block.resize(got);
            m_position = 0;
            text.insert(0, block);
            break;
        }
        m_position = start;
        text.insert(0, block);
        // The carry ends with its own "\n"; if the block adds no other, firstWhole equals
        // text.size() and the loop reads on.
        firstWhole = m_position == 0 ? 0 : text.find('\n');
        if (firstWhole != std::string::npos && m_position != 0)
            ++firstWhole;
    } while ((firstWhole == std::string::npos || firstWhole >= text.size()) && m_position > 0);
    ::close(fd);
    // At the file's start the first line is whole although no "\n" precedes it.
    if (firstWhole == std::string::npos || m_position == 0)
        firstWhole = 0;
    m_carry = text.substr(0, firstWhole);

    std::size_t at = firstWhole;
    while (at < text.size()) {
        std::size_t endOfLine = text.find('\n', at);
        if (endOfLine == std::string::npos)
            endOfLine = text.size();
        std::string_view line(text.data() + at, endOfLine - at);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Decoding waits for the whole line, because a block edge may cut a UTF-8 character.
        lines.push_back(formats::decodeTextFile(line));
        at = endOfLine + 1;
    }
    return lines;
}

} // namespace journal
