// The service's notices: a line on standard error each.
#pragma once

#include "platform/notices.h"
#include "service/journal_priority.h"
#include "service/output_queue.h"

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace service {

// Notices as one line on standard error each, with its priority when lines
// says so; the raising thread goes on. The last few are kept for the live view.
class HeadlessNotices final : public platform::Notices {
public:
    explicit HeadlessNotices(OutputQueue& errors, PriorityLines lines = PriorityLines(false))
        : m_errors(errors)
        , m_lines(lines)
    {
    }
    void notify(std::string_view text, bool blocking = false) override;
    std::vector<std::string> recent() const;

private:
    OutputQueue& m_errors;
    const PriorityLines m_lines;
    mutable std::mutex m_mutex;
    std::deque<std::string> m_recent;
};

} // namespace service
