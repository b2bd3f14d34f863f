#include "publish/forward_store.h"

#include "formats/cp1251.h"
#include "formats/day_file.h"
#include "platform/clock.h"
#include "platform/posix_io.h"

#include <array>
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

SlotKey slotKey(const archive::CivilDate& date, std::int64_t slot)
{
    return platform::daysFromCivil(date.year, date.month, date.day) * formats::kMaxDaySlots + slot;
}

archive::CivilDate keyDate(SlotKey key)
{
    const std::int64_t days = key / formats::kMaxDaySlots;
    const platform::LocalDateTime t = platform::civilFromMilliseconds(days * 86'400'000);
    return {t.year, t.month, t.day};
}

std::int64_t keySlot(SlotKey key) { return key % formats::kMaxDaySlots; }

SlotKey nextKey(SlotKey key, int tPeriod)
{
    if (keySlot(key) < formats::periodsPerDay(tPeriod))
        return key + 1;
    return (key / formats::kMaxDaySlots + 1) * formats::kMaxDaySlots;
}

DaySlotReader::DaySlotReader(std::filesystem::path dir, int columns, int tPeriod)
    : m_dir(std::move(dir))
    , m_columns(columns)
    , m_tPeriod(tPeriod)
{
}

std::int64_t DaySlotReader::read(const archive::CivilDate& date, std::int64_t first, std::int64_t count,
    std::vector<float>& values) const
{
    values.clear();
    const std::int64_t slots = formats::slotsPerFile(m_tPeriod);
    if (m_columns <= 0 || first < 0 || first >= slots || count <= 0)
        return 0;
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
    if (header.channelCount != m_columns || made > day || made < day - 1)
        return 0;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count * m_columns) * 4);
    if (!readAt(fd.get(), formats::slotOffset(m_columns, first), bytes.data(), bytes.size()))
        return 0;
    values.resize(static_cast<std::size_t>(count * m_columns));
    formats::decodeFloats(bytes.data(), values);
    return count;
}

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
    to = std::min(to, static_cast<std::uint64_t>(st.st_size));
    if (to <= from)
        return lines;
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(to - from, maxBytes)), '\0');
    if (!readAt(fd.get(), from, bytes.data(), bytes.size()))
        return lines;
    std::size_t begin = 0;
    for (std::size_t nl = bytes.find("\r\n"); nl != std::string::npos; nl = bytes.find("\r\n", begin)) {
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

ForwardState loadForwardState(const std::filesystem::path& file)
{
    ForwardState state;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string what;
        words >> what;
        if (what == "values") {
            archive::CivilDate d;
            char dash1 = 0, dash2 = 0;
            std::int64_t slot = -1;
            if (words >> d.year >> dash1 >> d.month >> dash2 >> d.day >> slot && dash1 == '-' && dash2 == '-'
                && d.month >= 1 && d.month <= 12 && d.day >= 1 && d.day <= 31 && slot >= 0
                && slot < formats::kMaxDaySlots)
                state.values = slotKey(d, slot);
        } else if (what == "journal") {
            std::uint64_t offset = 0;
            if (words >> offset)
                state.journal = offset;
        }
    }
    return state;
}

bool saveForwardState(const std::filesystem::path& file, const ForwardState& state)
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
    std::filesystem::path fresh = file;
    fresh += ".new";
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(fresh, file, ec);
    return !ec;
}

} // namespace publish
