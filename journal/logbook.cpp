/*
 * Turns messages into lines of text, writes them to a code page 1251 file and keeps the newest in
 * memory for a viewer. Start opens the file once; after that each public logging call takes
 * m_mutex and goes through logLocked, which filters, counts, writes, tells the line listeners and
 * reports whether the list changed. On a change, LogMessage and entry release the lock before they
 * call notify, because notify locks the same non-recursive mutex.
 */
#include "journal/logbook.h"

#include "formats/cp1251.h"
#include "platform/posix_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace journal {

namespace {

constexpr int kStatusLevel = 1;

} // namespace

CLogbook::CLogbook(LogbookConfig config)
    : m_config(std::move(config))
    , m_clientId(m_config.clientId)
{
}

CLogbook::~CLogbook()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CLogbook::Start()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_state != State::NotLogging)
            return m_state == State::Logging;

        m_list.clear();
        m_counters = {};
        if (m_config.logToFile) {
            const std::string path = filePathName();
            // Never through a symbolic link planted at the journal's name:
            // its target is not the station's to append to.
            const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (m_config.append ? O_APPEND : O_TRUNC);
            m_fd = ::open(path.c_str(), flags, 0644);
            if (m_fd < 0) {
                // Saved at once, since building the text below may itself change errno.
                const int err = errno;
                m_error = "Журнал: файл \"" + path + "\" не открыт: "
                    + (err == ELOOP ? platform::errnoText(err) : std::string(std::strerror(err)));
                m_state = State::Error;
                return false;
            }
            // The length found here is the offset of the first new line: a file of 120 bytes lists
            // the start line at 120, a truncated one at 0.
            m_fileEnd = ::lseek(m_fd, 0, SEEK_END);
        }
        // Set before the start line is logged, or logLocked would count that line as notLogged and
        // drop it.
        m_state = State::Logging;
        logLocked(m_config.clientLevel, m_config.caption, "Started: " + m_config.fileName);
    }
    notify();
    return true;
}

void CLogbook::ClientID(std::string id)
{
    std::lock_guard lock(m_mutex);
    m_clientId = std::move(id);
}

std::string CLogbook::ClientID() const
{
    std::lock_guard lock(m_mutex);
    return m_clientId;
}

void CLogbook::LogMessage(const std::string& message)
{
    bool changed;
    {
        std::lock_guard lock(m_mutex);
        changed = logLocked(m_config.clientLevel, m_clientId, message);
    }
    if (changed)
        notify();
}

void CLogbook::WriteStatus()
{
    std::lock_guard lock(m_mutex);
    logLocked(kStatusLevel, m_clientId, "status");
}

void CLogbook::entry(std::string id, const std::string& message)
{
    bool changed;
    {
        std::lock_guard lock(m_mutex);
        // The identifier stays in force, so a later LogMessage from any thread uses it too.
        m_clientId = std::move(id);
        changed = logLocked(m_config.clientLevel, m_clientId, message);
    }
    if (changed)
        notify();
}

bool CLogbook::logLocked(int level, const std::string& id, const std::string& message)
{
    // Tested before the state, so a low-level message that comes before Start counts as ignored,
    // not as notLogged.
    if (level < m_config.filterLevel) {
        ++m_counters.ignored;
        return false;
    }
    if (m_state != State::Logging) {
        ++m_counters.notLogged;
        return false;
    }

    std::string line;
    if (m_config.showId && !id.empty())
        line = id;
    if (m_config.showMessage) {
        if (!line.empty())
            line += m_config.separator;
        line += message;
    }

    // A line that cannot reach the disk (disk full) is still shown: the list
    // is the operator's live view and must not fall silent with the file.
    const std::int64_t offset = m_fileEnd;
    std::optional<std::uint64_t> fileEnd;
    if (m_fd >= 0) {
        // Offsets count these converted bytes, not the UTF-8 ones: "Журнал" adds 6 to m_fileEnd,
        // not 12.
        const std::string bytes = formats::utf8ToCp1251(line).bytes + "\r\n";
        if (platform::writeAll(m_fd, bytes.data(), bytes.size()).error == 0) {
            m_fileEnd += static_cast<std::int64_t>(bytes.size());
            fileEnd = static_cast<std::uint64_t>(m_fileEnd);
        } else {
            ++m_counters.fileErrors;
            m_fileEnd = ::lseek(m_fd, 0, SEEK_END); // a part may have reached the file
        }
    }
    ++m_counters.logged;
    if (!m_lineListeners.empty()) {
        // Copies the text, because the line itself is moved into the list further down.
        const JournalLine logged{line, fileEnd};
        for (const LineListener& listener : m_lineListeners)
            listener(logged);
    }

    if (!m_config.logToConsole)
        return false;
    // Makes room before the push: with a limit of 100 and 100 lines listed, one goes. A limit of 0
    // leaves the list unbounded.
    while (m_config.maxConsoleMsg > 0 && m_list.size() >= m_config.maxConsoleMsg)
        m_list.pop_front();
    m_list.push_back({std::move(line), offset});
    return true;
}

CLogbook::State CLogbook::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

std::string CLogbook::errorText() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

CLogbook::Counters CLogbook::counters() const
{
    std::lock_guard lock(m_mutex);
    return m_counters;
}

std::vector<std::string> CLogbook::lines() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    out.reserve(m_list.size());
    for (const ListedLine& l : m_list)
        out.push_back(l.text);
    return out;
}

CLogbook::Listing CLogbook::listing() const
{
    std::lock_guard lock(m_mutex);
    // Both come from one lock, so a reader that last saw 151 logged and now sees 153 knows the
    // last two lines are new.
    return {{m_list.begin(), m_list.end()}, m_counters.logged};
}

std::string CLogbook::filePathName() const
{
    std::string path = m_config.filePath;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + m_config.fileName;
}

void CLogbook::setListChanged(std::function<void()> callback)
{
    std::lock_guard lock(m_mutex);
    m_listChanged = std::move(callback);
}

void CLogbook::addLineListener(LineListener listener)
{
    std::lock_guard lock(m_mutex);
    m_lineListeners.push_back(std::move(listener));
}

void CLogbook::notify()
{
    std::function<void()> callback;
    {
        std::lock_guard lock(m_mutex);
        // Called from a copy outside the lock, so the callback may itself call lines() or
        // listing().
        callback = m_listChanged;
    }
    if (callback)
        callback();
}

} // namespace journal
