#include "platform/posix_io.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace platform {

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

int UniqueFd::close()
{
    if (m_fd < 0)
        return 0;
    // Linux frees the descriptor even when close fails, EINTR included, so
    // it is never closed twice.
    const int err = ::close(m_fd) == 0 ? 0 : errno;
    m_fd = -1;
    return err;
}

namespace {

// Repeats step (one read or write of the rest, at its offset) until size
// bytes moved, the step failed with anything but EINTR, or it moved nothing.
template <typename Step>
IoResult whole(std::size_t size, int errorWhenNothingMoved, Step step)
{
    IoResult r;
    while (r.done < size) {
        const ssize_t n = step(r.done);
        if (n > 0) {
            r.done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        r.error = n < 0 ? errno : errorWhenNothingMoved;
        break;
    }
    return r;
}

} // namespace

IoResult writeAll(int fd, const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    return whole(size, ENOSPC, [&](std::size_t done) { return ::write(fd, p + done, size - done); });
}

IoResult writeAllAt(int fd, std::uint64_t offset, const void* data, std::size_t size)
{
    const auto* p = static_cast<const char*>(data);
    return whole(size, ENOSPC, [&](std::size_t done) {
        return ::pwrite(fd, p + done, size - done, static_cast<off_t>(offset + done));
    });
}

IoResult readAll(int fd, void* data, std::size_t size)
{
    auto* p = static_cast<char*>(data);
    return whole(size, 0, [&](std::size_t done) { return ::read(fd, p + done, size - done); });
}

IoResult readAllAt(int fd, std::uint64_t offset, void* data, std::size_t size)
{
    auto* p = static_cast<char*>(data);
    return whole(size, 0, [&](std::size_t done) {
        return ::pread(fd, p + done, size - done, static_cast<off_t>(offset + done));
    });
}

std::string errnoText(int err)
{
    switch (err) {
    case ENOENT: return "файл не найден";
    case EACCES:
    case EPERM: return "нет доступа";
    case EISDIR: return "это каталог";
    case ENOSPC: return "нет места на диске";
    case EDQUOT: return "исчерпана квота диска";
    case EROFS: return "файловая система только для чтения";
    case EFBIG: return "файл слишком велик";
    case EIO: return "ошибка ввода-вывода";
    case EWOULDBLOCK: return "файл занят другой программой";
    // What an open without following a final link meets at one.
    case ELOOP: return "на месте файла символьная ссылка";
    default: return std::string(std::strerror(err));
    }
}

} // namespace platform
