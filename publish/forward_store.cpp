/*
 * Numbers the slots of all days in one sequence, reads slots and journal lines by position, and
 * keeps a small text file saying how far both were acknowledged. No file stays open between calls.
 * Saving formats the state and swaps in a new file; loading bounds the read and hands the text to
 * the parser, which refuses malformed lines and impossible slots. The two offset searches find
 * where in the journal to start, and readJournalLines reads on from such a line start.
 */
#include "publish/forward_store.h"

#include "formats/cp1251.h"
#include "formats/day_file.h"
#include "platform/clock.h"
#include "platform/posix_io.h"

#include <array>
#include <charconv>
#include <tuple>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace publish {

namespace {

// Reads exactly size bytes at offset; false on an error or an early end.
bool readAt(int fd, std::uint64_t offset, void* out, std::size_t size)
{
    return platform::readAllAt(fd, offset, out, size).done == size;
}

} // namespace

// The multiplier exceeds every slot number, so keys order by day, then slot: slot 3 of 1970-01-02
// is 1 × 86401 + 3 = 86404.
SlotKey slotKey(const archive::CivilDate& date, std::int64_t slot)
{
    return platform::daysFromCivil(date.year, date.month, date.day) * formats::kMaxDaySlots + slot;
}

// Whole division drops the slot: 86404 / 86401 = 1 day, which gives 1970-01-02. It rounds toward
// zero, so this holds for keys from 1970 on.
archive::CivilDate keyDate(SlotKey key)
{
    const std::int64_t days = key / formats::kMaxDaySlots;
    const platform::LocalDateTime t = platform::civilFromMilliseconds(days * 86'400'000);
    return {t.year, t.month, t.day};
}

std::int64_t keySlot(SlotKey key) { return key % formats::kMaxDaySlots; }

// With a period of 30, key 2880 is followed by 86401, slot 0 of the next day. The numbers between
// stand for no slot, so adding 1 is not enough.
SlotKey nextKey(SlotKey key, int tPeriod)
{
    if (keySlot(key) < formats::periodsPerDay(tPeriod))
        return key + 1;
    return (key / formats::kMaxDaySlots + 1) * formats::kMaxDaySlots;
}

SlotKey previousKey(SlotKey key, int tPeriod)
{
    if (keySlot(key) > 0)
        return key - 1;
    return (key / formats::kMaxDaySlots - 1) * formats::kMaxDaySlots + formats::periodsPerDay(tPeriod);
}

DaySlotReader::DaySlotReader(std::filesystem::path dir, int columns, int tPeriod)
    : m_dir(std::move(dir))
    , m_columns(columns)
    , m_tPeriod(tPeriod)
{
}

// values is emptied before the checks, so after a return of 0 it holds nothing from an earlier
// call.
std::int64_t DaySlotReader::read(const archive::CivilDate& date, std::int64_t first, std::int64_t count,
    std::vector<float>& values) const
{
    values.clear();
    const std::int64_t slots = formats::slotsPerFile(m_tPeriod);
    if (m_columns <= 0 || first < 0 || first >= slots || count <= 0)
        return 0;
    // With 2881 slots, first 2880 and count 10 leave one slot.
    count = std::min(count, slots - first);
    const platform::UniqueFd fd(::open((m_dir / formats::dayFileName(date.day, date.month)).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0
        || static_cast<std::uint64_t>(st.st_size) != formats::expectedDayFileSize(m_columns, m_tPeriod))
        return 0;
    std::array<std::uint8_t, formats::kArchiveHeaderSize> head{};
    if (!readAt(fd.get(), 0, head.data(), head.size()))
        return 0;
    const formats::ArchiveHeader header = formats::decodeHeader(head);
    // A file of the same name from another year, or one made for another
    // table, is not this day's.
    const std::int64_t made = platform::daysFromCivil(header.created.year, header.created.month, header.created.day);
    const std::int64_t day = platform::daysFromCivil(date.year, date.month, date.day);
    // The file name has no year, so the header decides. For 2027-01-04 a file made on the 3rd or
    // 4th passes; one made on 2026-01-04 does not.
    if (header.channelCount != m_columns || made > day || made < day - 1)
        return 0;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count * m_columns) * 4);
    if (!readAt(fd.get(), formats::slotOffset(m_columns, first), bytes.data(), bytes.size()))
        return 0;
    values.resize(static_cast<std::size_t>(count * m_columns));
    formats::decodeFloats(bytes.data(), values);
    return count;
}

// A line cut by to or maxBytes stays out, and the next read should start at the last end returned.
// An empty result can mean a failed read, no complete line yet, or a line longer than maxBytes.
std::vector<FileLine> readJournalLines(const std::filesystem::path& file, std::uint64_t from, std::uint64_t to,
    std::size_t maxBytes)
{
    std::vector<FileLine> lines;
    if (to <= from)
        return lines;
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
        return lines;
    // Asking for bytes past the end would make readAt fail as a whole.
    to = std::min(to, static_cast<std::uint64_t>(st.st_size));
    if (to <= from)
        return lines;
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(to - from, maxBytes)), '\0');
    if (!readAt(fd.get(), from, bytes.data(), bytes.size()))
        return lines;
    std::size_t begin = 0;
    for (std::size_t nl = bytes.find("\r\n"); nl != std::string::npos; nl = bytes.find("\r\n", begin)) {
        // Offsets count the file's raw bytes, not the UTF-8 text, whose length can differ. With
        // from 5 and "two" before the CR LF, the end is 5 + 3 + 2 = 10.
        lines.push_back({formats::cp1251ToUtf8(std::string_view(bytes).substr(begin, nl - begin)), from + nl + 2});
        begin = nl + 2;
    }
    return lines;
}

std::optional<std::uint64_t> fileLength(const std::filesystem::path& file)
{
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// An unset field gets no line and so reads back as unset. With neither set the text is empty,
// which the parser reports as damaged.
std::string formatForwardState(const ForwardState& state)
{
    std::string text;
    if (state.values) {
        const archive::CivilDate d = keyDate(*state.values);
        char buf[64];
        std::snprintf(buf, sizeof buf, "values %04d-%02d-%02d %lld\n", d.year, d.month, d.day,
            static_cast<long long>(keySlot(*state.values)));
        text += buf;
    }
    if (state.journal)
        text += "journal " + std::to_string(*state.journal) + "\n";
    return text;
}

namespace {

// A whole unsigned decimal number, digits only.
template <typename T>
bool wholeNumber(std::string_view text, T& out)
{
    // Twenty digits fit the largest 64-bit value; from_chars itself reports a number that is too
    // large for T.
    if (text.empty() || text.size() > 20)
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The end check refuses "12x"; the sign check is needed because from_chars accepts a minus for
    // signed types.
    return ec == std::errc{} && end == text.data() + text.size() && text.front() != '-' && text.front() != '+';
}

// month must be 1 to 12, since it indexes the table; the parser tests that first.
int daysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

StateRead damaged(std::string problem)
{
    StateRead r;
    r.kind = StateRead::Kind::Damaged;
    r.problem = std::move(problem);
    return r;
}

} // namespace

// Each kind of line may come once, in either order; a repeat falls to the last branch and is
// refused. A failure returns a new StateRead, so nothing from earlier good lines is kept.
StateRead parseForwardState(std::string_view text, int tPeriod, SlotKey latest)
{
    if (text.empty())
        return damaged("файл пуст");
    StateRead r;
    r.kind = StateRead::Kind::Read;
    int lineNo = 0;
    while (!text.empty()) {
        ++lineNo;
        const std::size_t nl = text.find('\n');
        // Every line the station writes ends in LF: without one the file was cut.
        if (nl == std::string_view::npos)
            return damaged("строка " + std::to_string(lineNo) + " оборвана");
        const std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl + 1);
        const std::string unreadable = "строка " + std::to_string(lineNo) + " не разобрана";
        if (line.starts_with("values ") && !r.state.values) {
            // "values YYYY-MM-DD SLOT"
            const std::string_view rest = line.substr(7);
            const std::size_t space = rest.find(' ');
            // Tested first because a space at index 10 proves rest has at least 11 characters,
            // which keeps the indexing and the substr calls below in range.
            if (space != 10 || rest[4] != '-' || rest[7] != '-')
                return damaged(unreadable);
            int year = 0, month = 0, day = 0;
            std::int64_t slot = 0;
            if (!wholeNumber(rest.substr(0, 4), year) || !wholeNumber(rest.substr(5, 2), month)
                || !wholeNumber(rest.substr(8, 2), day) || !wholeNumber(rest.substr(11), slot))
                return damaged(unreadable);
            const std::string date(rest.substr(0, 10));
            if (year < 1970)
                return damaged("дата " + date + " раньше 1970 года");
            if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month))
                return damaged("даты " + date + " не бывает");
            // Slots count from 0: with 2881 slots, 2880 is accepted and 2881 refused.
            if (slot >= formats::slotsPerFile(tPeriod))
                return damaged("срез " + std::to_string(slot) + " за пределами суток (их "
                    + std::to_string(formats::slotsPerFile(tPeriod)) + ")");
            const SlotKey key = slotKey({year, month, day}, slot);
            if (key > latest)
                return damaged("срез " + date + " " + std::to_string(slot) + " ещё не наступил");
            r.state.values = key;
        } else if (line.starts_with("journal ") && !r.state.journal) {
            std::uint64_t offset = 0;
            if (!wholeNumber(line.substr(8), offset))
                return damaged(unreadable);
            r.state.journal = offset;
        } else {
            return damaged(unreadable);
        }
    }
    return r;
}

StateRead loadForwardState(const std::filesystem::path& file, int tPeriod, SlotKey latest)
{
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO, which the
    // regular file check then refuses. A final symbolic link fails with ELOOP and so counts as
    // damaged, not missing.
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        const int err = errno;
        if (err == ENOENT)
            return {};
        return damaged(platform::errnoText(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return damaged("это не обычный файл");
    // The extra byte tells a file of exactly 4096 bytes, which is accepted, from a longer one.
    std::string text(kMaxStateFileBytes + 1, '\0');
    const platform::IoResult got = platform::readAll(fd.get(), text.data(), text.size());
    if (got.error != 0)
        return damaged(platform::errnoText(got.error));
    if (got.done > kMaxStateFileBytes)
        return damaged("файл длиннее " + std::to_string(kMaxStateFileBytes) + " байт");
    text.resize(got.done);
    return parseForwardState(text, tPeriod, latest);
}

// The old file stays in place until the rename. After a later step fails, errno is copied before
// unlink, which may change it, and the temporary file is removed.
int saveForwardState(const std::filesystem::path& file, const ForwardState& state)
{
    const std::string text = formatForwardState(state);
    std::filesystem::path fresh = file;
    fresh += ".new";
    // Never through a link planted at the temporary name: its target stays as it is.
    platform::UniqueFd fd(::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd)
        return errno;
    // 0644 like the day files, also under a permissive umask.
    if (::fchmod(fd.get(), 0644) != 0) {
        const int err = errno;
        ::unlink(fresh.c_str());
        return err;
    }
    const platform::IoResult w = platform::writeAll(fd.get(), text.data(), text.size());
    // Closed explicitly because a delayed write error may first show here, and it must prevent the
    // rename.
    const int closed = fd.close();
    if (w.error != 0 || closed != 0) {
        ::unlink(fresh.c_str());
        return w.error != 0 ? w.error : closed;
    }
    if (::rename(fresh.c_str(), file.c_str()) != 0) {
        const int err = errno;
        ::unlink(fresh.c_str());
        return err;
    }
    return 0;
}

// A file that cannot be opened gives offset back unchanged; a failed read gives the length, as
// when no line end follows.
std::uint64_t lineStartFrom(const std::filesystem::path& file, std::uint64_t offset)
{
    if (offset == 0)
        return 0;
    const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || offset >= static_cast<std::uint64_t>(st.st_size))
        return offset;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Looks from the two bytes before offset for the next CR LF.
    std::uint64_t at = offset >= 2 ? offset - 2 : 0;
    std::string chunk(64 * 1024, '\0');
    // Kept across chunks, so a CR ending one chunk still pairs with an LF starting the next.
    char before = 0;
    while (at < size) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
        if (!readAt(fd.get(), at, chunk.data(), n))
            return size;
        for (std::size_t i = 0; i < n; ++i) {
            const char c = chunk[i];
            // In "one" CR LF "two" CR LF, offset 5 starts the scan at 3, finds the pair at 3 and 4
            // and returns 5. Offset 6 starts at 4, past that CR, and returns 10.
            if (before == '\r' && c == '\n' && at + i + 1 >= offset)
                return at + i + 1;
            before = c;
        }
        at += n;
    }
    return size;
}

// The length is taken once, so lines added during the scan are not looked at. The first match in
// file order ends the search.
std::uint64_t firstLineOnOrAfter(const std::filesystem::path& file, const archive::CivilDate& date)
{
    const std::uint64_t size = fileLength(file).value_or(0);
    std::uint64_t from = 0;
    while (from < size) {
        const std::vector<FileLine> lines = readJournalLines(file, from, size, 64 * 1024);
        // Without a whole line from cannot advance, and the loop would never end.
        if (lines.empty())
            break;
        for (const FileLine& l : lines) {
            // "DD.MM.YYYY - HH:MM:SS;…"; a line without a stamp belongs to the one before it.
            int d = 0, m = 0, y = 0;
            const std::string_view t = l.text;
            if (t.size() >= 10 && t[2] == '.' && t[5] == '.' && wholeNumber(t.substr(0, 2), d)
                && wholeNumber(t.substr(3, 2), m) && wholeNumber(t.substr(6, 4), y)
                && std::tie(y, m, d) >= std::tie(date.year, date.month, date.day))
                return from;
            // Moved on only after the test, so a match returns its line's start: after lines of 26
            // and 10 bytes, a match in the third returns 36.
            from = l.end;
        }
    }
    return size;
}

} // namespace publish
