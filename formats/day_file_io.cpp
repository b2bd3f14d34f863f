/*
 * Creates, opens, reads and patches day files through POSIX descriptors, each held by an object
 * that closes it. Opening and creating both take the lock before any byte is read or changed, and
 * the lock lasts until the descriptor closes. A read first checks the header's channel count,
 * because the offset and size of everything after it derive from that count, then loads
 * descriptors and values in bulk. Creation writes the header, descriptors and marker-filled slots
 * front to back, so later slot writes overwrite existing bytes. Failures travel in the result as a
 * kind and a text; nothing here throws on purpose.
 */
#include "formats/day_file_io.h"

#include "formats/text_file.h"
#include "platform/posix_io.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace formats {

namespace {

std::string lockedText(const std::string& name)
{
    return "Файл \"" + name + "\" занят другой программой";
}

} // namespace

// The lock belongs to this opening of the file, not to the process, so a second open in the same
// program is refused too. A signal interrupting the call (EINTR) is retried; any other error
// returns false at once.
bool lockExclusive(int fd)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

void unlock(int fd)
{
    while (::flock(fd, LOCK_UN) != 0 && errno == EINTR) {
    }
}

// Leaves -1 in the source so that its destructor does not close the descriptor now owned here.
DayFile::DayFile(DayFile&& o) noexcept
    : m_fd(std::exchange(o.m_fd, -1))
    , m_name(std::move(o.m_name))
{
}

DayFile& DayFile::operator=(DayFile&& o) noexcept
{
    // Without this check a self-move would close the descriptor and lose it. The old file is
    // closed first, which also gives up its lock.
    if (this != &o) {
        close();
        m_fd = std::exchange(o.m_fd, -1);
        m_name = std::move(o.m_name);
    }
    return *this;
}

DayFile::~DayFile()
{
    close();
}

void DayFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Marks the object closed, so a second call, or the destructor after an explicit close, does
    // nothing.
    m_fd = -1;
}

// Zero also stands for a closed file or a failed fstat, so readDayFileHeader reports those as
// TooShort.
std::uint64_t DayFile::size() const
{
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0 || st.st_size < 0)
        return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

bool DayFile::readAt(std::uint64_t offset, std::span<std::uint8_t> out, std::string* error) const
{
    const platform::IoResult r = platform::readAllAt(m_fd, offset, out.data(), out.size());
    if (r.done == out.size())
        return true;
    // A short count without a system error means the file ended first, which gets its own text.
    // The caller must not use the contents of `out` after a false return.
    if (error)
        *error = r.error != 0 ? fileErrorText("прочитать", m_name, r.error)
                              : "Файл \"" + m_name + "\" короче, чем ожидалось";
    return false;
}

bool DayFile::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes, std::string* error)
{
    const platform::IoResult w = platform::writeAllAt(m_fd, offset, bytes.data(), bytes.size());
    if (w.error == 0)
        return true;
    if (error)
        *error = fileErrorText("записать", m_name, w.error);
    return false;
}

DayFileOpen openDayFile(const std::string& name, DayFile::Mode mode)
{
    DayFileOpen r;
    // A file to write into is never reached through a symbolic link planted at its name.
    const int flags = (mode == DayFile::Mode::Read ? O_RDONLY : O_RDWR | O_NOFOLLOW) | O_CLOEXEC;
    // O_CLOEXEC matters for the lock as well: a descriptor inherited by a started program would
    // keep the file locked after this one closed it.
    const int fd = ::open(name.c_str(), flags);
    if (fd < 0) {
        // errno is saved before the string work below can overwrite it.
        const int err = errno;
        r.error = err == ENOENT ? DayFileError::NotFound : DayFileError::OpenFailed;
        r.errorText = fileErrorText("открыть", name, err);
        return r;
    }
    if (!lockExclusive(fd)) {
        ::close(fd);
        r.error = DayFileError::Locked;
        r.errorText = lockedText(name);
        return r;
    }
    r.file = DayFile(fd, name);
    return r;
}

DayFileCreate createDayFile(const std::string& name, const SystemTime& created,
                            std::span<const ArchiveDescriptor> descriptors, int tPeriod)
{
    DayFileCreate r;
    if (tPeriod < 1) {
        r.error = DayFileError::BadPeriod;
        r.errorText = "Файл \"" + name + "\" не создан: период архива меньше 1 с";
        return r;
    }
    if (descriptors.size() > static_cast<std::size_t>(kMaxArchiveColumns)) {
        r.error = DayFileError::BadChannelCount;
        r.errorText = "Файл \"" + name + "\" не создан: архивных каналов больше "
                      + std::to_string(kMaxArchiveColumns);
        return r;
    }
    // O_TRUNC is deliberately absent: it would empty the file before the lock is held, wiping one
    // that another holder is using. The ftruncate below does it once the lock is ours.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        r.error = DayFileError::OpenFailed;
        r.errorText = fileErrorText("создать", name, errno);
        return r;
    }
    // From here the destructor closes the descriptor on every return path.
    DayFile file(fd, name);
    if (!lockExclusive(fd)) {
        r.error = DayFileError::Locked;
        r.errorText = lockedText(name);
        return r;
    }
    // Empty an existing file of that name; the new length then comes only from
    // the real bytes written below, never from a hole.
    if (::ftruncate(fd, 0) != 0) {
        r.error = DayFileError::WriteFailed;
        r.errorText = fileErrorText("создать", name, errno);
        return r;
    }
    const int c = static_cast<int>(descriptors.size());
    r.channelCount = c;
    if (c == 0)
        return r;

    // The file is still open and locked while its name is removed. The error code arrives by
    // value, so unlink cannot change what is reported.
    const auto fail = [&](int err) {
        r.error = DayFileError::WriteFailed;
        r.errorText = fileErrorText("записать", name, err);
        // A file cut short is no day file: remove it so that it is made again.
        ::unlink(name.c_str());
        return r;
    };

    // Header and descriptors, then the markers in chunks of whole 4-byte values.
    std::vector<std::uint8_t> head(valueAreaOffset(c));
    ArchiveHeader h;
    // The limit of 200 checked above keeps C within int16.
    h.channelCount = static_cast<std::int16_t>(c);
    h.created = created;
    const auto hb = encodeHeader(h);
    std::copy(hb.begin(), hb.end(), head.begin());
    for (int j = 0; j < c; ++j) {
        const auto db = encodeDescriptor(descriptors[static_cast<std::size_t>(j)]);
        // Descriptor j starts at 18 + 61·j, so the third (j = 2) starts at byte 140.
        std::copy(db.begin(), db.end(), head.begin() + static_cast<std::ptrdiff_t>(kArchiveHeaderSize + j * kArchiveDescriptorSize));
    }
    if (const platform::IoResult w = platform::writeAllAt(fd, 0, head.data(), head.size()); w.error != 0)
        return fail(w.error);

    // This is 4·C·(N + 1). With C = 2 and T = 60 it is 4·2·1441 = 11528 bytes after a 140-byte
    // head.
    const std::uint64_t valueBytes = expectedDayFileSize(c, tPeriod) - head.size();
    constexpr std::size_t kChunk = 1u << 20;
    // The buffer is the smaller of 1 MiB and the whole value area. Both are multiples of 4, so the
    // pattern fills it exactly, and with C at least 1 it is never empty, so the loop below always
    // advances.
    std::vector<std::uint8_t> markers(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, valueBytes)));
    const std::vector<float> pattern(markers.size() / 4, kNoValueMarker);
    encodeFloats(pattern, markers.data());
    std::uint64_t offset = head.size();
    std::uint64_t left = valueBytes;
    while (left > 0) {
        // The last chunk may be shorter. For C = 200 and T = 1 the area is 69120800 bytes: 65 full
        // chunks and one of 963360.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, markers.size()));
        if (const platform::IoResult w = platform::writeAllAt(fd, offset, markers.data(), n); w.error != 0)
            return fail(w.error);
        offset += n;
        left -= n;
    }
    file.close();
    return r;
}

DayFileHeaderRead readDayFileHeader(const DayFile& file)
{
    DayFileHeaderRead r;
    const std::uint64_t size = file.size();
    if (size < kArchiveHeaderSize) {
        r.error = DayFileError::TooShort;
        r.errorText = size == 0 ? "Файл \"" + file.name() + "\" пуст: в нём нет архивных каналов"
                                : "Файл \"" + file.name() + "\" короче заголовка архивного файла";
        return r;
    }
    std::array<std::uint8_t, kArchiveHeaderSize> b{};
    if (!file.readAt(0, b, &r.errorText)) {
        r.error = DayFileError::ReadFailed;
        return r;
    }
    r.header = decodeHeader(b);
    // The decoded header stays in the result even when its count is rejected.
    if (!plausibleChannelCount(r.header.channelCount)) {
        r.error = DayFileError::BadChannelCount;
        r.errorText = "Файл \"" + file.name() + "\" не архивный: число каналов в заголовке "
                      + std::to_string(r.header.channelCount);
    }
    return r;
}

DayFileData readDayFile(const DayFile& file, std::int64_t maxSlots)
{
    DayFileData d;
    d.fileSize = file.size();
    DayFileHeaderRead h = readDayFileHeader(file);
    // Copied before the check, so after a failure columns() may return an implausible count; test
    // ok() first.
    d.header = h.header;
    if (!h.ok()) {
        d.error = h.error;
        d.errorText = std::move(h.errorText);
        return d;
    }
    const int c = h.header.channelCount;
    const std::uint64_t head = valueAreaOffset(c);
    // A header can be intact while the descriptors are cut: with C = 2 the value area starts at
    // 140, so a 100-byte file stops here.
    if (d.fileSize < head) {
        d.error = DayFileError::TooShort;
        d.errorText = "Файл \"" + file.name() + "\" оборван: не хватает описаний каналов";
        return d;
    }
    std::vector<std::uint8_t> bytes(head - kArchiveHeaderSize);
    if (!file.readAt(kArchiveHeaderSize, bytes, &d.errorText)) {
        d.error = DayFileError::ReadFailed;
        return d;
    }
    d.descriptors.reserve(static_cast<std::size_t>(c));
    for (int j = 0; j < c; ++j)
        d.descriptors.push_back(decodeDescriptor(
            std::span<const std::uint8_t, kArchiveDescriptorSize>(bytes.data() + j * kArchiveDescriptorSize,
                                                                  kArchiveDescriptorSize)));

    // The limit bounds the memory taken for a long file, and a negative one counts as 0. With C =
    // 2, a 225-byte file has 85 value bytes, which make 10 slots of 8; the last 5 bytes are
    // ignored.
    d.slotCount = std::min(wholeSlotsInFile(d.fileSize, c), std::max<std::int64_t>(maxSlots, 0));
    const std::size_t count = static_cast<std::size_t>(d.slotCount) * static_cast<std::size_t>(c);
    bytes.assign(count * 4, 0);
    if (!file.readAt(head, bytes, &d.errorText)) {
        d.error = DayFileError::ReadFailed;
        // No values were stored, so the count returns to 0 to keep it in step with the empty
        // vector. The descriptors already read remain.
        d.slotCount = 0;
        return d;
    }
    d.values.resize(count);
    decodeFloats(bytes.data(), d.values);
    return d;
}

DayFileData readDayFile(const std::string& name, std::int64_t maxSlots)
{
    DayFileOpen o = openDayFile(name, DayFile::Mode::Read);
    if (!o.ok()) {
        DayFileData d;
        d.error = o.error;
        d.errorText = std::move(o.errorText);
        return d;
    }
    // The lock is held for the whole read and released when `o` goes out of scope.
    return readDayFile(o.file, maxSlots);
}

bool writeSlot(DayFile& file, int channelCount, std::int64_t slot, std::span<const float> values,
               std::string* error)
{
    // The sign of channelCount is tested before the cast, which would turn a negative count into a
    // huge one. Neither the count nor the slot is compared with the file itself: the caller must
    // pass the C from its header, or the offset lands in another slot.
    if (channelCount < 0 || slot < 0 || values.size() != static_cast<std::size_t>(channelCount)) {
        if (error)
            *error = "Файл \"" + file.name() + "\": неверный срез архива";
        return false;
    }
    std::vector<std::uint8_t> bytes(values.size() * 4);
    encodeFloats(values, bytes.data());
    return file.writeAt(slotOffset(channelCount, slot), bytes, error);
}

} // namespace formats
