// Messages that the user must see, raised from any thread. With a window they
// are message boxes with an OK button; without one, a line on standard error.
#pragma once

#include <string_view>

namespace platform {

class Notices {
public:
    virtual ~Notices() = default;

    // Shows text to the user. A blocking notice returns only when the user has
    // acknowledged it (where there is a user to do so); it then blocks only the
    // calling thread.
    virtual void notify(std::string_view text, bool blocking = false) = 0;
};

// One line per notice on standard error; never blocks.
class StderrNotices final : public Notices {
public:
    void notify(std::string_view text, bool blocking = false) override;
};

} // namespace platform
