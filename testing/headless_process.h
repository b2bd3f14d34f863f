// A headless station (orvello --headless or orvellod) run as a child
// process with its standard streams on pipes, for the end-to-end tests.
#pragma once

#include "formats/channel_base.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace testing_support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HeadlessProcess {
public:
    // A loaded machine may keep a reply waiting for seconds.
    static constexpr auto kReplyLimit = 20s;

    HeadlessProcess(const std::string& program, const fs::path& dir, const std::vector<std::string>& args)
    {
        int in[2], out[2], err[2];
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
        EXPECT_EQ(pipe(err), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            posix_spawn_file_actions_addclose(&fa, fd);
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // The child starts with the default action of every signal it may
        // meet, whatever the test process does with them.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGXFSZ);
        posix_spawnattr_setsigdefault(&attr, &defaults);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        EXPECT_EQ(posix_spawn(&m_pid, program.c_str(), &fa, &attr, argv.data(), environ), 0);
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
    }
    ~HeadlessProcess()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_in, m_out, m_err})
            if (fd >= 0)
                ::close(fd);
    }

    pid_t pid() const { return m_pid; }

    void send(const std::string& line) { ASSERT_EQ(::write(m_in, (line + "\n").data(), line.size() + 1), ssize_t(line.size() + 1)); }
    void closeInput()
    {
        ::close(m_in);
        m_in = -1;
    }

    // Lines of standard output until one starts with "# порт" (the end of a status reply).
    std::vector<std::string> status()
    {
        send("status");
        std::vector<std::string> lines;
        const auto end = std::chrono::steady_clock::now() + kReplyLimit;
        while (std::chrono::steady_clock::now() < end) {
            const std::string line = readLine(m_out, m_outBuffer, end);
            if (line.rfind("# порт", 0) == 0)
                return lines;
            if (line.rfind("#", 0) != 0)
                lines.push_back(line);
        }
        ADD_FAILURE() << "no status reply";
        return lines;
    }

    // The station's lines of a status reply ("# …"), up to the journal's line.
    std::vector<std::string> summary()
    {
        send("status");
        std::vector<std::string> lines;
        const auto end = std::chrono::steady_clock::now() + kReplyLimit;
        while (std::chrono::steady_clock::now() < end) {
            const std::string line = readLine(m_out, m_outBuffer, end);
            if (line.rfind("#", 0) == 0)
                lines.push_back(line);
            if (line.rfind("# Журнал", 0) == 0)
                return lines;
        }
        ADD_FAILURE() << "no status reply";
        return lines;
    }

    // Waits for the exit; the status code, or -1 on a signal or a time-out.
    int wait(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int st = 0;
            if (waitpid(m_pid, &st, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }

    // Standard output not yet read by status(), as far as it has come.
    std::string output()
    {
        std::string all = std::exchange(m_outBuffer, {});
        char buf[4096];
        fcntl(m_out, F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(m_out, buf, sizeof buf)) > 0;)
            all.append(buf, static_cast<std::size_t>(n));
        return all;
    }

    std::string errors()
    {
        std::string all;
        char buf[4096];
        fcntl(m_err, F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(m_err, buf, sizeof buf)) > 0;)
            all.append(buf, static_cast<std::size_t>(n));
        return all;
    }

private:
    static std::string readLine(int fd, std::string& buffer, std::chrono::steady_clock::time_point end)
    {
        for (;;) {
            const auto at = buffer.find('\n');
            if (at != std::string::npos) {
                std::string line = buffer.substr(0, at);
                buffer.erase(0, at + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return {};
            char buf[4096];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                return {};
            buffer.append(buf, static_cast<std::size_t>(n));
        }
    }

    pid_t m_pid = -1;
    int m_in = -1, m_out = -1, m_err = -1;
    std::string m_outBuffer;
};

// The index of the first set-point channel of a channel base, or -1.
inline int firstSetpoint(const std::vector<formats::StationChannel>& channels)
{
    for (std::size_t i = 0; i < channels.size(); ++i)
        if (channels[i].measured == 0)
            return static_cast<int>(i);
    return -1;
}

} // namespace testing_support
