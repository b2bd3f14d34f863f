// Notices and link events kept in a list, for tests.
#pragma once

#include "core/modbus/link_event.h"
#include "platform/notices.h"

#include <mutex>
#include <string>
#include <vector>

namespace core::testing {

// Threads under test may add notices while the test reads them, so each access takes the mutex; it
// is mutable so that the const readers can lock it.
class RecordingNotices final : public platform::Notices {
public:
    struct Notice {
        std::string text;
        bool blocking = false;
    };

    void notify(std::string_view text, bool blocking = false) override
    {
        std::lock_guard lock(m_mutex);
        // The text is copied because the view need not outlive the call.
        m_notices.push_back({std::string(text), blocking});
    }

    std::vector<Notice> notices() const
    {
        std::lock_guard lock(m_mutex);
        // Hands back a copy, which stays steady while more notices arrive.
        return m_notices;
    }

    // How many notices hold part in their text.
    std::size_t count(std::string_view part) const
    {
        std::lock_guard lock(m_mutex);
        std::size_t n = 0;
        // Each notice counts once however often part occurs in it; an empty part matches them all.
        for (const auto& x : m_notices)
            n += x.text.find(part) != std::string::npos;
        return n;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Notice> m_notices;
};

// Link events as a transport reports them, before any wording.
class RecordingLinkEvents {
public:
    LinkEvents sink()
    {
        // The sink holds a bare pointer to this recorder, which must therefore outlive whoever
        // keeps the sink.
        return [this](const LinkEvent& e) {
            std::lock_guard lock(m_mutex);
            m_events.push_back(e);
        };
    }

    std::vector<LinkEvent> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    std::size_t count(LinkEventKind kind) const
    {
        std::lock_guard lock(m_mutex);
        std::size_t n = 0;
        for (const auto& e : m_events)
            n += e.kind == kind;
        return n;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<LinkEvent> m_events;
};

} // namespace core::testing
