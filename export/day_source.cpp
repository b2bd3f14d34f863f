/*
 * Loads a day file's header fields, descriptors and value area into a DaySource, and can then cut
 * that down to a range of slots and a choice of columns. Loading makes sure of one whole slot,
 * tries the mapping if asked for, and otherwise reads into a float buffer. Either way valueBytes
 * ends up at the first value, so value() works alike for both. Narrowing copies through value()
 * into a new buffer, then lets go of mapping and file.
 */
#include "export/day_source.h"

#include "formats/day_file_io.h"

#include <algorithm>
#include <bit>
#include <new>
#include <span>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace arkivo {

// The moved-from object is left empty, so its destructor does not unmap pages that now belong to
// this one.
MappedBytes::MappedBytes(MappedBytes&& o) noexcept
    : m_data(std::exchange(o.m_data, nullptr))
    , m_size(std::exchange(o.m_size, 0))
    , m_released(std::exchange(o.m_released, 0))
{
}

MappedBytes& MappedBytes::operator=(MappedBytes&& o) noexcept
{
    if (this != &o) {
        unmap();
        m_data = std::exchange(o.m_data, nullptr);
        m_size = std::exchange(o.m_size, 0);
        m_released = std::exchange(o.m_released, 0);
    }
    return *this;
}

MappedBytes::~MappedBytes()
{
    unmap();
}

void MappedBytes::unmap()
{
    if (m_data)
        ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
    // A later map() starts with nothing given back; a stale count would make release() pass over
    // its first pages.
    m_released = 0;
}

void MappedBytes::release(std::uint64_t end) const
{
    // Given back a few megabytes at a time: one call per block would cost a
    // system call and a flush of the address translations for little memory.
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    constexpr std::size_t kStep = std::size_t{4} << 20;
    // Rounded down to a page, since the page holding byte `end` may still be in use. With
    // 4096-byte pages, end = 5,000,000 gives 4,997,120, past the 4 MiB step, so a first call
    // releases; the next needs at least 9,191,424.
    const std::size_t upTo = static_cast<std::size_t>(std::min<std::uint64_t>(end, m_size)) / page * page;
    if (!m_data || upTo < m_released + kStep)
        return;
    if (::madvise(m_data + m_released, upTo - m_released, MADV_DONTNEED) == 0)
        m_released = upTo;
}

bool MappedBytes::map(int fd, std::uint64_t size)
{
    unmap();
    if (size == 0 || size > SIZE_MAX)
        return false;
    // A file offset must be a multiple of the page size, which the start of the value area need
    // not be, so the mapping begins at byte 0 and the caller adds the offset.
    void* p = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED)
        return false;
    m_data = static_cast<std::uint8_t*>(p);
    m_size = static_cast<std::size_t>(size);
    return true;
}

bool readDaySource(const std::string& path, DaySource& out, std::string* error, ValueAccess access)
{
    const auto quoted = "\"" + path + "\"";
    formats::DayFileOpen opened = formats::openDayFile(path, formats::DayFile::Mode::Read);
    if (!opened.ok()) {
        *error = opened.errorText;
        return false;
    }
    const formats::DayFileHeaderRead header = formats::readDayFileHeader(opened.file);
    if (!header.ok()) {
        *error = header.errorText;
        return false;
    }
    const int columns = header.header.channelCount;
    const std::uint64_t size = opened.file.size();
    const std::uint64_t area = formats::valueAreaOffset(columns);
    const std::int64_t slots = formats::wholeSlotsInFile(size, columns);
    if (slots <= 0) {
        *error = "Файл " + quoted + " не экспортирован: в нём нет ни одного полного среза ("
                 + std::to_string(size) + " байт при заголовке и описаниях каналов в "
                 + std::to_string(area) + " байт, " + std::to_string(columns)
                 + " столбцов по 4 байта).";
        return false;
    }

    // Descriptors without the header, which is read already: at 61 bytes each, two columns give
    // 122.
    std::vector<std::uint8_t> head(area - formats::kArchiveHeaderSize);
    if (!opened.file.readAt(formats::kArchiveHeaderSize, head, error))
        return false;
    out.descriptors.clear();
    for (int j = 0; j < columns; ++j)
        out.descriptors.push_back(formats::decodeDescriptor(
            std::span<const std::uint8_t, formats::kArchiveDescriptorSize>(
                head.data() + static_cast<std::size_t>(j) * formats::kArchiveDescriptorSize,
                formats::kArchiveDescriptorSize)));

    out.columns = columns;
    out.slots = slots;
    out.created = header.header.created;
    const std::size_t count = static_cast<std::size_t>(slots) * static_cast<std::size_t>(columns);
    // Only the whole slots are mapped. The file stays locked as long as it is
    // mapped, so Orvello does not write it meanwhile.
    if (std::endian::native == std::endian::little && access == ValueAccess::Mapped
        && out.mapping.map(opened.file.fd(), area + count * sizeof(float))) {
        // doneBefore() takes null values as the sign of a mapped source, so a buffer from an
        // earlier load must go.
        out.values.reset();
        out.valueBytes = out.mapping.data() + area;
        out.file = std::move(opened.file);
        return true;
    }

    // Not zeroed first: the read fills every byte, and a full day is megabytes.
    out.values.reset(new (std::nothrow) float[count]);
    if (!out.values) {
        *error = "Файл " + quoted + " не экспортирован: не хватает памяти для "
                 + std::to_string(count * 4) + " байт значений.";
        return false;
    }
    // File and host order agree here, so the bytes go straight into the floats; a big-endian host
    // needs a second buffer and a decode.
    if constexpr (std::endian::native == std::endian::little) {
        const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(out.values.get()),
                                            count * sizeof(float));
        if (!opened.file.readAt(area, bytes, error))
            return false;
    } else {
        std::vector<std::uint8_t> bytes(count * sizeof(float));
        if (!opened.file.readAt(area, bytes, error))
            return false;
        formats::decodeFloats(bytes.data(), std::span<float>(out.values.get(), count));
    }
    out.valueBytes = reinterpret_cast<const std::uint8_t*>(out.values.get());
    return true;
}

bool narrowDaySource(DaySource& source, std::int64_t first, std::int64_t limit, const std::vector<int>& columns)
{
    if (first < 0 || first >= source.slots || limit == 0)
        return false;
    // A limit past the end is cut: of 100 slots, first 90 and limit 20 leave 10.
    const std::int64_t slots = limit < 0 ? source.slots - first : std::min(limit, source.slots - first);
    for (int j : columns)
        if (j < 0 || j >= source.columns)
            return false;
    // The whole file in its own column order needs no copy: the source is left as it is, mapping
    // included.
    if (first == 0 && slots == source.slots && columns.empty())
        return true;
    std::vector<int> keep = columns;
    if (keep.empty())
        for (int j = 0; j < source.columns; ++j)
            keep.push_back(j);
    const std::size_t width = keep.size();
    // Built apart from the source, so that a failed allocation leaves it unchanged.
    std::unique_ptr<float[]> values(new (std::nothrow) float[static_cast<std::size_t>(slots) * width]);
    if (!values)
        return false;
    for (std::int64_t s = 0; s < slots; ++s)
        for (std::size_t k = 0; k < width; ++k)
            values[static_cast<std::size_t>(s) * width + k] = source.value(first + s, keep[k]);
    std::vector<formats::ArchiveDescriptor> descriptors;
    for (int j : keep)
        descriptors.push_back(source.descriptors[static_cast<std::size_t>(j)]);
    // The source changes from here on. The copy above needed its old columns and bytes, and the
    // mapping goes after valueBytes has moved to the new buffer.
    source.values = std::move(values);
    source.valueBytes = reinterpret_cast<const std::uint8_t*>(source.values.get());
    source.mapping = MappedBytes();
    source.file.close();
    source.descriptors = std::move(descriptors);
    source.columns = static_cast<int>(width);
    // Added, not set, so that narrowing twice still counts from the day's start: first 10, then
    // first 5, gives slot 15.
    source.firstSlot += first;
    source.slots = slots;
    return true;
}

} // namespace arkivo
