/*
 * Runs real programs as the far end of a Modbus link for tests: socat, which joins two
 * pseudo-terminals, and a pymodbus slave steered by lines of text. Both run as a ChildProcess,
 * which holds pipes to the program's standard input and output and ends it when destroyed. The
 * slave must announce itself with a "ready" line before it takes commands; then each command line
 * is answered by one reply line, so calls must not overlap. On a serial link the pseudo-terminals
 * have to exist before the slave that opens one.
 */
#include "testing/modbus_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_peers {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// The condition is tested at least once, even with a limit of 0, and once more after the last
// pause, so the call may overrun the limit by about one pause.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = Steady::now() + limit;
    while (!condition()) {
        if (Steady::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

TempDir::TempDir()
{
    // mkdtemp writes the real name over the X's, so the string needs to be writable and holds the
    // path afterwards.
    std::string pattern = (fs::temp_directory_path() / "station-peer-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    // With an error code remove_all does not throw on a file it cannot remove, which matters in a
    // destructor.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const fs::path& stderrFile, const fs::path& workingDir)
{
    int in[2], out[2];
    // Close-on-exec keeps these ends out of other children. A later child holding a copy of the
    // write end would keep this one from seeing the end of its input. The copies made on 0 and 1
    // below stay open.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // The actions run in the order added, so a relative stderrFile is opened from the parent's
    // directory, before the change.
    if (!workingDir.empty())
        posix_spawn_file_actions_addchdir_np(&fa, workingDir.c_str());
    // A child that has ended must not end the test that writes to it: the
    // write fails instead. The child itself starts with the default action.
    std::signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // An ignored signal stays ignored across exec, so SIGPIPE must be set back explicitly.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    // posix_spawn wants writable strings; raw points into this copy, which must not change until
    // the call. The program is not searched for in PATH, so argv[0] has to be a path.
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    for (auto& a : args)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    const int e = posix_spawn(&m_pid, raw[0], &fa, &attr, raw.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    m_in = in[1];
    m_out = out[0];
    if (e != 0) {
        m_pid = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProcess::~ChildProcess()
{
    // Stopped while the pipes are still open, so that the child is ended by the signal and not by
    // a closed pipe.
    stop();
    if (m_in >= 0)
        ::close(m_in);
    if (m_out >= 0)
        ::close(m_out);
}

bool ChildProcess::send(const std::string& line)
{
    const std::string text = line + "\n";
    // A partial write counts as failure, and so does a child that has gone.
    return m_in >= 0 && ::write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Bytes after the line stay in m_buffer for the next call: reading "ok\nval" returns "ok" and
// keeps "val". A timeout also keeps the unfinished line.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout)
{
    const auto end = Steady::now() + timeout;
    for (;;) {
        if (const auto nl = m_buffer.find('\n'); nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        // Worked out anew each round, so a line arriving in pieces still shares one timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd p{m_out, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(m_out, buf, sizeof buf);
        if (n <= 0)
            return std::nullopt;
        m_buffer.append(buf, static_cast<std::size_t>(n));
    }
}

bool ChildProcess::running()
{
    if (m_pid <= 0 || m_status)
        return false;
    int st = 0;
    // A child can be reaped only once, so its status is kept; asking again would fail and make an
    // ended child look as if it were running.
    if (::waitpid(m_pid, &st, WNOHANG) == m_pid) {
        m_status = st;
        return false;
    }
    return true;
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout)
{
    const auto end = Steady::now() + timeout;
    while (running() && Steady::now() < end)
        std::this_thread::sleep_for(20ms);
    // A child ended by a signal gives nullopt just as a timeout does; running() tells the two
    // apart.
    if (!m_status || !WIFEXITED(*m_status))
        return std::nullopt;
    return WEXITSTATUS(*m_status);
}

void ChildProcess::stop()
{
    if (!running())
        return;
    ::kill(m_pid, SIGTERM);
    // Both tests are needed: wait() gives nothing for a child that SIGTERM itself killed, and
    // running() is then false.
    if (wait(10s) || !running())
        return;
    ::kill(m_pid, SIGKILL);
    // SIGKILL cannot be caught, so waiting without a limit is enough to collect the child.
    int st = 0;
    ::waitpid(m_pid, &st, 0);
    m_status = st;
}

PtyPair::PtyPair(const fs::path& dir)
    : m_dir(dir)
{
    start();
}

PtyPair::~PtyPair()
{
    stop();
}

void PtyPair::start()
{
    // Makes start() a restart too, and clears old links that would satisfy the wait below at once.
    stop();
    m_socat.emplace(std::vector<std::string>{SOCAT_PATH, "pty,raw,echo=0,link=" + stationEnd().string(),
                        "pty,raw,echo=0,link=" + slaveEnd().string()},
        m_dir / "socat.log");
    const auto end = Steady::now() + 10s;
    while (!(fs::exists(stationEnd()) && fs::exists(slaveEnd())) && Steady::now() < end)
        std::this_thread::sleep_for(10ms);
    if (!fs::exists(stationEnd()) || !fs::exists(slaveEnd()))
        throw std::runtime_error("socat made no pseudo-terminals");
}

void PtyPair::stop()
{
    if (!m_socat)
        return;
    // The destructor waits for socat to end, so the links are removed only after that.
    m_socat.reset();
    // socat removes its links as it ends; make sure no stale one is left.
    std::error_code ec;
    fs::remove(stationEnd(), ec);
    fs::remove(slaveEnd(), ec);
}

namespace {

std::string unitList(const std::vector<int>& units)
{
    std::string s;
    for (const int u : units)
        s += (s.empty() ? "" : ",") + std::to_string(u);
    return s;
}

} // namespace

PymodbusSlave::PymodbusSlave(const std::vector<std::string>& argv, const fs::path& logDir)
    : m_process(std::make_unique<ChildProcess>(argv, logDir / "pymodbus.log"))
{
    // Importing pymodbus takes a while on a loaded machine.
    const auto ready = m_process->readLine(30s);
    // If this throws, m_process is already built and its destructor ends the child.
    if (!ready || ready->rfind("ready ", 0) != 0)
        throw std::runtime_error("the pymodbus slave did not start (see " + (logDir / "pymodbus.log").string() + ")");
    // The number after the six characters of "ready ": "ready 5020" gives 5020.
    m_port = std::stoi(ready->substr(6));
}

PymodbusSlave PymodbusSlave::rtu(const fs::path& device, int baud, const std::vector<int>& units,
    const fs::path& logDir)
{
    return PymodbusSlave({PYTHON_PATH, PYMODBUS_SLAVE_SCRIPT, "rtu", device.string(), std::to_string(baud),
                             unitList(units)},
        logDir);
}

PymodbusSlave PymodbusSlave::tcp(int port, const std::vector<int>& units, const fs::path& logDir)
{
    return PymodbusSlave({PYTHON_PATH, PYMODBUS_SLAVE_SCRIPT, "tcp", std::to_string(port), unitList(units)}, logDir);
}

PymodbusSlave::~PymodbusSlave()
{
    stop();
}

void PymodbusSlave::stop()
{
    if (m_process)
        m_process->stop();
}

bool PymodbusSlave::set(char kind, int unit, int reg, const std::vector<std::uint16_t>& values)
{
    std::string line = std::string("set ") + kind + " " + std::to_string(unit) + " " + std::to_string(reg);
    for (const auto v : values)
        line += " " + std::to_string(v);
    // No reply within the time is an empty optional, which never equals "ok".
    return m_process->send(line) && m_process->readLine(10s) == "ok";
}

std::optional<std::vector<std::uint16_t>> PymodbusSlave::get(char kind, int unit, int reg, int count)
{
    if (!m_process->send(std::string("get ") + kind + " " + std::to_string(unit) + " " + std::to_string(reg) + " "
            + std::to_string(count)))
        return std::nullopt;
    const auto line = m_process->readLine(10s);
    if (!line || line->rfind("values", 0) != 0)
        return std::nullopt;
    // "values 7 8" gives {7, 8}; "values" alone gives an empty list, which differs from the
    // nullopt of a failure.
    std::istringstream in(line->substr(6));
    std::vector<std::uint16_t> values;
    for (unsigned v = 0; in >> v;)
        values.push_back(static_cast<std::uint16_t>(v));
    return values;
}

} // namespace testing_peers
