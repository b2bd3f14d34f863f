#include "service/output_queue.h"

#include "platform/posix_io.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace service {

OutputQueue::OutputQueue(int fd, std::size_t capacity)
    : m_fd(fd)
    , m_capacity(capacity)
{
    m_savedFlags = ::fcntl(fd, F_GETFL);
    if (m_savedFlags >= 0 && (m_savedFlags & O_NONBLOCK) == 0)
        ::fcntl(fd, F_SETFL, m_savedFlags | O_NONBLOCK);
}

OutputQueue::~OutputQueue()
{
    flush();
    // The descriptor may be shared with the shell that started us (a
    // terminal): it gets back the mode it had.
    if (m_savedFlags >= 0 && (m_savedFlags & O_NONBLOCK) == 0)
        ::fcntl(m_fd, F_SETFL, m_savedFlags);
}

void OutputQueue::put(std::string_view text)
{
    std::lock_guard lock(m_mutex);
    if (m_gone || m_queue.size() - m_head + text.size() > m_capacity) {
        m_dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (m_head == m_queue.size()) {
        m_queue.clear();
        m_head = 0;
    }
    m_queue.append(text);
    flushLocked();
    if (m_gone)
        m_dropped.fetch_add(1, std::memory_order_relaxed);
    else if (m_head < m_queue.size())
        m_leftWaiting.raise();
}

void OutputQueue::putLines(const std::vector<std::string>& lines)
{
    std::string line;
    for (const std::string& l : lines) {
        line.assign(l);
        line += '\n';
        put(line);
    }
}

void OutputQueue::flush()
{
    std::lock_guard lock(m_mutex);
    flushLocked();
}

void OutputQueue::flushLocked()
{
    if (m_head < m_queue.size() && !m_gone) {
        // The descriptor is non-blocking: this takes what it accepts now and
        // stops at EAGAIN, never waiting for the reader.
        const platform::IoResult r = platform::writeAll(m_fd, m_queue.data() + m_head, m_queue.size() - m_head);
        m_head += r.done;
        // Any other error: the reader went away (EPIPE) or the descriptor is unusable.
        if (r.error != 0 && r.error != EAGAIN && r.error != EWOULDBLOCK)
            m_gone = true;
    }
    if (m_gone) {
        m_queue.clear();
        m_head = 0;
    } else if (m_head > m_capacity) {
        // Keep the queue from creeping through memory.
        m_queue.erase(0, m_head);
        m_head = 0;
    }
}

bool OutputQueue::drain(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        flush();
        if (!pending())
            return true;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{m_fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return false;
    }
}

bool OutputQueue::pending() const
{
    std::lock_guard lock(m_mutex);
    return m_head < m_queue.size();
}

} // namespace service
