/*
 * Escapes each notice, keeps the last three and queues the line for output. One lock covers both
 * steps, so notices from several threads keep the same order.
 */
#include "service/headless_notices.h"

#include "service/printable.h"

namespace service {

void HeadlessNotices::notify(std::string_view text, bool)
{
    const std::string line = printable(text);
    std::lock_guard lock(m_mutex);
    m_recent.push_back(line);
    if (m_recent.size() > 3)
        m_recent.pop_front();
    m_errors.put(m_lines(noticePriority(text), line));
}

std::vector<std::string> HeadlessNotices::recent() const
{
    std::lock_guard lock(m_mutex);
    return {m_recent.begin(), m_recent.end()};
}

} // namespace service
