// Whole reads and writes on POSIX descriptors, retried on EINTR and on short
// counts, and a descriptor that closes itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// An open descriptor owned by one object, closed when it goes.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : m_fd(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept
    {
        if (this != &o)
            reset(o.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up without closing it.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the descriptor held (if any) and takes fd.
    void reset(int fd = -1);
    // Closes now; 0, or the errno of a close that failed (a write that
    // reaches the disk only at close can fail there).
    int close();

private:
    int m_fd = -1;
};

// What a whole transfer moved: all of it with error 0; less with the errno
// that stopped it, or with error 0 when a read met the end of the file.
struct IoResult {
    std::size_t done = 0;
    int error = 0;
};

// Writes every byte; a write that takes nothing counts as a full disk (ENOSPC).
IoResult writeAll(int fd, const void* data, std::size_t size);
IoResult writeAllAt(int fd, std::uint64_t offset, const void* data, std::size_t size);
// Reads until size bytes came or the file ended.
IoResult readAll(int fd, void* data, std::size_t size);
IoResult readAllAt(int fd, std::uint64_t offset, void* data, std::size_t size);

// The reason of an errno value, in Russian for the common cases.
std::string errnoText(int err);

} // namespace platform
