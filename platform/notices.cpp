/*
 * Writes each notice to standard error as one line, under a lock shared by every StderrNotices
 * object.
 */
#include "platform/notices.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace platform {

void StderrNotices::notify(std::string_view text, bool)
{
    static std::mutex mutex;
    std::string line(text);
    line += '\n';
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace platform
