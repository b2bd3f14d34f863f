/*
 * Starts programs with posix_spawn and follows them by polling waitpid against a steady-clock
 * deadline. A ChildProcess talks over two pipes: send writes a line to the child, while readLine
 * gathers output in m_buffer and hands it out line by line. Once the child is reaped, m_status
 * holds its wait status; running, wait and stop go by it and leave that pid alone from then on.
 * spawnLogged and stopChild work on a bare pid, and stop builds on stopChild.
 */
#include "testing/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// posix_spawn does not search PATH, so args[0] must be a path. File actions run in the order they
// were added: descriptor 1 is opened on the log before 2 becomes a copy of it.
pid_t spawnLogged(const std::vector<std::string>& args, const fs::path& log)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<std::string> all = args;
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

int freeLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    // The zeroed port makes the kernel choose a free one at bind, and getsockname reads it back;
    // when either call fails the result stays 0.
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
        && ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    const auto end = Steady::now() + limit;
    // The condition is tested before the clock, so it gets at least one look, and another after
    // the last sleep even if that ran past the limit.
    while (!condition()) {
        if (Steady::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

int stopChild(pid_t pid, std::chrono::milliseconds bound)
{
    ::kill(pid, SIGTERM);
    const auto end = Steady::now() + bound;
    int status = 0;
    // With WNOHANG, waitpid gives 0 while the child still runs.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Steady::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    return status;
}

namespace {

// This process's environment with the entries of overrides put in place of
// those of the same name.
std::vector<std::string> childEnvironment(const std::vector<std::string>& overrides)
{
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> all;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // Names are compared without values: an override B=2 turns A=1, B=0 into A=1, B=2, so the
        // child sees no second entry for B.
        for (const auto& o : overrides)
            replaced = replaced || nameOf(o) == nameOf(entry);
        if (!replaced)
            all.push_back(entry);
    }
    all.insert(all.end(), overrides.begin(), overrides.end());
    return all;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    // The pointers lead into strings, which must outlive them unchanged; the closing null marks
    // the end of the list for exec.
    std::vector<char*> raw;
    for (auto& s : strings)
        raw.push_back(s.data());
    raw.push_back(nullptr);
    return raw;
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const fs::path& stderrFile, const fs::path& workingDir,
    const std::vector<std::string>& environment)
{
    int in[2], out[2];
    // Close-on-exec keeps the test's pipe ends out of its children. A child holding the write end
    // of its own input would never see end of file there.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    // Opened before the change of folder below, so a relative stderrFile is taken from the test's
    // own folder.
    posix_spawn_file_actions_addopen(&fa, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (!workingDir.empty())
        posix_spawn_file_actions_addchdir_np(&fa, workingDir.c_str());
    // A child that has ended must not end the test that writes to it: the
    // write fails instead. The child itself starts with the default action.
    std::signal(SIGPIPE, SIG_IGN);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> args = argv;
    std::vector<std::string> env = childEnvironment(environment);
    const std::vector<char*> rawArgs = pointers(args);
    const std::vector<char*> rawEnv = pointers(env);
    const int e = posix_spawn(&m_pid, rawArgs[0], &fa, &attr, rawArgs.data(), rawEnv.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // Only the test's ends are kept. With the child's write end closed here, readLine can see end
    // of file once the child's side is gone.
    m_in = in[1];
    m_out = out[0];
    if (e != 0) {
        m_pid = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

ChildProcess::~ChildProcess()
{
    stop();
    if (m_in >= 0)
        ::close(m_in);
    if (m_out >= 0)
        ::close(m_out);
}

bool ChildProcess::send(const std::string& line)
{
    const std::string text = line + "\n";
    return m_in >= 0 && ::write(m_in, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout)
{
    const auto end = Steady::now() + timeout;
    for (;;) {
        // Buffered text comes first, so a complete line is returned even with no time left. If one
        // read brings "a\nb", "a" is returned and "b" waits for the rest of its line.
        if (const auto nl = m_buffer.find('\n'); nl != std::string::npos) {
            std::string line = m_buffer.substr(0, nl);
            m_buffer.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now()).count();
        if (left <= 0)
            return std::nullopt;
        pollfd p{m_out, POLLIN, 0};
        // A time-out or an interrupted poll goes round again, and the deadline check above
        // decides.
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
    // After reaping, the system may give the pid to another process, so the stored status answers
    // instead of waitpid.
    if (m_pid <= 0 || m_status)
        return false;
    int st = 0;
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
    // A time-out and a death by signal both give nothing; waitStatus tells them apart.
    if (!m_status || !WIFEXITED(*m_status))
        return std::nullopt;
    return WEXITSTATUS(*m_status);
}

void ChildProcess::stop(std::chrono::milliseconds bound)
{
    if (!running())
        return;
    m_status = stopChild(m_pid, bound);
}

} // namespace testing_support
