// Notices kept in a list, for tests.
#pragma once

#include "platform/notices.h"

#include <mutex>
#include <string>
#include <vector>

namespace core::testing {

class RecordingNotices final : public platform::Notices {
public:
    struct Notice {
        std::string text;
        bool blocking = false;
    };

    void notify(std::string_view text, bool blocking = false) override
    {
        std::lock_guard lock(m_mutex);
        m_notices.push_back({std::string(text), blocking});
    }

    std::vector<Notice> notices() const
    {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Notice> m_notices;
};

} // namespace core::testing
