// Child processes of a test: started with their arguments, environment and
// working folder, read line by line, waited for with a bound, and stopped by
// their pid (SIGTERM, then SIGKILL after a bound). Only processes started
// here are ever signalled.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// Waits for condition, looking every 50 ms; false when limit passed first.
// Peers on a loaded machine take their time: give generous limits.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Starts a program with nothing on its standard input and its output and
// errors appended to log; its pid, or -1 when it cannot be started.
pid_t spawnLogged(const std::vector<std::string>& argv, const std::filesystem::path& log);

// A TCP port of 127.0.0.1 that nothing listens on at the moment.
int freeLoopbackPort();

// Ends a child this process started: SIGTERM, then SIGKILL when it has not
// ended within bound; reaps it. Its wait status. Never given a pid it did not
// get from its own spawn.
int stopChild(pid_t pid, std::chrono::milliseconds bound);

// A child process with its standard input and output on pipes and its
// standard error in a file. argv[0] is the program's path; environment holds
// NAME=VALUE entries set for the child on top of this process's own.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& stderrFile,
        const std::filesystem::path& workingDir = {}, const std::vector<std::string>& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    bool send(const std::string& line);
    // The next line of standard output, without its line end; nothing after timeout.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL when it has not ended within bound (a loaded
    // machine may take seconds to end a sanitized program); reaps it.
    void stop(std::chrono::milliseconds bound = std::chrono::seconds(10));
    // Reaps the process if it has ended; true while it runs.
    bool running();
    // Waits for the process to end by itself; its exit status, or nothing.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // How it ended, as waitpid reports it; nothing while it runs.
    std::optional<int> waitStatus() const { return m_status; }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
    std::optional<int> m_status;
};

} // namespace testing_support
