// SIGINT and SIGTERM (and SIGHUP where asked) as a readable descriptor: the handlers only write a byte
// to a pipe, and the program's poll loop (or a QSocketNotifier) sees it and
// stops at a point of its own choosing.
#pragma once

#include "platform/posix_io.h"

#include <csignal>
#include <string>

namespace platform {

// What becomes of a SIGINT that is ignored when the handlers go in.
enum class IgnoredInterrupt {
    // It stays ignored (a background job of a script), so that the script
    // stops the program itself.
    StaysIgnored,
    // It stops the program as SIGTERM does, however it was started: the
    // station stops on either signal, from a service manager, a script or a
    // test alike.
    Caught,
};

// What becomes of SIGHUP.
enum class HangUp {
    // Its default action: the program ends at once, without a clean stop.
    Ends,
    // It stops the program as SIGTERM does. A service manager sends it (a
    // reload, a session that ends), and a service stopped by it must still
    // stop cleanly.
    Stops,
};

// One at a time per process: the handlers write to the pipe of the object
// that installed them.
class StopSignals {
public:
    explicit StopSignals(IgnoredInterrupt ignored = IgnoredInterrupt::StaysIgnored, HangUp hangUp = HangUp::Ends);
    // The handlers that were there before come back.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Empty when the handlers are in place, otherwise why they are not.
    const std::string& error() const { return m_error; }
    // Readable once a stop signal came; CLOEXEC and non-blocking.
    int fd() const { return m_read.get(); }
    // Takes what the handlers wrote; true when a stop signal came since the
    // last drain.
    bool drain();

private:
    UniqueFd m_read;
    UniqueFd m_write;
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
    struct sigaction m_oldHup {};
    bool m_hangUp = false;
    bool m_installed = false;
    std::string m_error;
};

} // namespace platform
