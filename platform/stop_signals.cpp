/*
 * Turns stop signals into bytes in a non-blocking pipe. The constructor makes the pipe and stores
 * its write end in a process-wide variable before it installs handlers; the destructor puts the
 * old handlers back before it withdraws that descriptor. drain() empties the pipe from ordinary
 * code, outside the handler.
 */
#include "platform/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

// A signal handler is given no object, so the descriptor reaches it through this global.
std::atomic<int> g_writeEnd{-1};

void onStopSignal(int)
{
    // The handler may interrupt code that is about to read errno, and write() can change it.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already says that a stop is pending.
    [[maybe_unused]] const auto n = ::write(g_writeEnd.load(std::memory_order_relaxed), &byte, 1);
    errno = saved;
}

} // namespace

StopSignals::StopSignals(IgnoredInterrupt ignored, HangUp hangUp)
{
    int fds[2];
    // On failure m_installed stays false, so the destructor leaves the signal actions alone.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_error = std::string("канал сигналов: ") + std::strerror(errno);
        return;
    }
    m_read.reset(fds[0]);
    m_write.reset(fds[1]);
    g_writeEnd.store(fds[1], std::memory_order_relaxed);

    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    // Only reads the action, since the choice below depends on it; m_oldInt is thus valid for the
    // destructor even when SIGINT is left ignored.
    sigaction(SIGINT, nullptr, &m_oldInt);
    if (m_oldInt.sa_handler != SIG_IGN || ignored == IgnoredInterrupt::Caught)
        sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, &m_oldTerm);
    if (hangUp == HangUp::Stops) {
        sigaction(SIGHUP, &sa, &m_oldHup);
        m_hangUp = true;
    }
    m_installed = true;
}

StopSignals::~StopSignals()
{
    if (!m_installed)
        return;
    sigaction(SIGINT, &m_oldInt, nullptr);
    sigaction(SIGTERM, &m_oldTerm, nullptr);
    if (m_hangUp)
        sigaction(SIGHUP, &m_oldHup, nullptr);
    g_writeEnd.store(-1, std::memory_order_relaxed);
}

bool StopSignals::drain()
{
    if (!m_read)
        return false;
    bool came = false;
    char buf[64];
    // Reads until the pipe is empty, when the non-blocking read fails with EAGAIN; 100 waiting
    // bytes take two reads and a failing third.
    for (;;) {
        const ssize_t n = ::read(m_read.get(), buf, sizeof buf);
        if (n > 0)
            came = true;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return came;
}

} // namespace platform
