// A wake-up for a thread that waits on sockets: any thread may raise it, and
// the waiting thread sees it as a readable descriptor beside its sockets.
//
// Threading contract. raise() may be called from any thread at any time and
// never blocks; fd() and clear() belong to the one waiting thread. Raises that
// come before the waiter clears are seen as one.
#pragma once

namespace platform {

class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    void raise() const;
    // Readable while raised and not yet cleared; -1 when no descriptor could be made,
    // and the waiter then only wakes on its own timer.
    int fd() const { return m_fd; }
    void clear() const;

private:
    int m_fd = -1;
};

} // namespace platform
