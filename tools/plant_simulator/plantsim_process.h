// The built plantsim as a child process, for tests: started in a working
// directory, waited for until it listens, driven through its standard input,
// stopped by its pid.
#pragma once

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
#include <vector>

// POSIX leaves this declaration to the program; it hands the test's own environment to the child.
extern char** environ;

namespace plantsim::test {

// Owns the child and the parent's ends of three pipes. Output is collected in two buffers and
// handed out line by line, so bytes that arrive after a line break wait for the next call. m_pid
// is positive only while there is a child still to be reaped.
class PlantsimProcess {
public:
    // Starts `program` in `dir` with `args`; ready() tells whether it came up.
    PlantsimProcess(const std::string& program, const std::filesystem::path& dir, const std::vector<std::string>& args)
    {
        int in[2], out[2], err[2];
        // O_CLOEXEC keeps the pipe ends themselves out of the started program. The copies that
        // dup2 makes on 0, 1 and 2 do not carry the flag and survive.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        // argv points into the strings of all, which must not change until posix_spawn has
        // returned.
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        // Only the parent's ends are kept. Had the child's ends stayed open here, a read would
        // never see end-of-file after the child exits.
        m_in = in[1];
        m_out = out[0];
        m_err = err[0];
    }
    ~PlantsimProcess()
    {
        // Still positive if the child was never waited for or outlasted the limit; waitpid then
        // clears the zombie.
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_in, m_out, m_err})
            if (fd >= 0)
                ::close(fd);
    }
    // A copy would kill the same child and close the same descriptors a second time.
    PlantsimProcess(const PlantsimProcess&) = delete;
    PlantsimProcess& operator=(const PlantsimProcess&) = delete;

    // Waits for the line that says it listens; its TCP port, or -1.
    int waitReady(std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        const std::string line = readLine(limit);
        m_readyLine = line;
        const auto at = line.find("TCP ");
        // Gives -1 without the ready word, 0 when ready but no TCP part is named, and otherwise
        // the number after the first colon that follows "TCP ".
        if (line.find("готов") == std::string::npos)
            return -1;
        if (at == std::string::npos)
            return 0;
        const auto colon = line.find(':', at);
        return std::stoi(line.substr(colon + 1));
    }
    const std::string& readyLine() const { return m_readyLine; }

    // Sends one command and returns the line it answered with (stdout or stderr).
    std::string command(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        const std::string text = line + "\n";
        if (::write(m_in, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return {};
        return readLine(limit, true);
    }
    std::string readLine(std::chrono::milliseconds limit, bool orError = false)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // Buffered lines are served before any new read, and standard output goes before
            // standard error.
            for (std::string* b : {&m_outBuffer, &m_errBuffer}) {
                if (b == &m_errBuffer && !orError)
                    continue;
                if (const auto nl = b->find('\n'); nl != std::string::npos) {
                    std::string l = b->substr(0, nl);
                    b->erase(0, nl + 1);
                    return l;
                }
            }
            // Rounded up, since a remainder under a millisecond would otherwise become 0 and end
            // the wait early.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            // Standard error is read even when the caller does not want it, so the child cannot
            // block on a full pipe; the text stays in the buffer for errors().
            pollfd p[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
            if (::poll(p, 2, static_cast<int>(left.count())) <= 0)
                return {};
            char buf[4096];
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP)))
                    continue;
                const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
                if (n > 0)
                    (i == 0 ? m_outBuffer : m_errBuffer).append(buf, static_cast<std::size_t>(n));
                else if (i == 0 && n == 0 && m_outBuffer.empty())
                    return {};
            }
        }
    }
    std::string errors()
    {
        char buf[4096];
        // Without this the loop would block on an empty pipe as long as the child lives.
        fcntl(m_err, F_SETFL, O_NONBLOCK);
        for (ssize_t n; (n = ::read(m_err, buf, sizeof buf)) > 0;)
            m_errBuffer.append(buf, static_cast<std::size_t>(n));
        return m_errBuffer;
    }

    // Sends the signal and waits for the exit: its status, or -1.
    int stop(int signal = SIGTERM, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        if (m_pid <= 0)
            return -1;
        kill(m_pid, signal);
        return wait(limit);
    }
    int wait(std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            int st = 0;
            if (waitpid(m_pid, &st, WNOHANG) == m_pid) {
                // Marks the child as reaped, so the destructor does not signal a pid that the
                // system may have given to another process.
                m_pid = -1;
                // Death by a signal has no exit status and gives -1, as does running out of time;
                // in the latter case m_pid stays set and the destructor ends the child.
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1, m_err = -1;
    std::string m_outBuffer, m_errBuffer, m_readyLine;
};

} // namespace plantsim::test
