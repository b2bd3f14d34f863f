// The service on a terminal: the live table drawn over in place and the keys
// read one by one.
#pragma once

#include "core/station.h"
#include "service/headless_notices.h"
#include "service/output_queue.h"

#include <string>

#include <termios.h>

namespace service {

// The live table moves the cursor with escape codes: only for a terminal
// that takes them, not for a pipe, a file, or TERM unset or "dumb" (an
// editor's shell buffer, a serial console), which get plain lines.
bool liveTableFits(bool outputIsTerminal, const char* term);

// The whole screen is written over in place, line by line, so that it does
// not flicker; the cursor ends on the input line after the typed text.
void drawLiveTable(OutputQueue& out, const core::Station& station, const HeadlessNotices& notices,
    const std::string& lastResult, const std::string& typed);

// Only the line being typed, between two screens.
void drawInputLine(OutputQueue& out, const std::string& typed);

// Keys one by one and no echo, while the live table is shown; Ctrl-C still
// raises SIGINT. The old mode comes back on destruction.
class KeyByKeyInput {
public:
    KeyByKeyInput();
    ~KeyByKeyInput() { restore(); }
    KeyByKeyInput(const KeyByKeyInput&) = delete;
    KeyByKeyInput& operator=(const KeyByKeyInput&) = delete;

    void restore();

private:
    termios m_saved{};
    bool m_active = false;
};

} // namespace service
