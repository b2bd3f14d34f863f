// Real Modbus peers for tests: a pymodbus slave (Debian's python3-pymodbus,
// run by /usr/bin/python3 through the library API) over a pseudo-terminal
// pair made by socat, or over TCP on 127.0.0.1. Each is a child process of
// the test, stopped by its pid.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_peers {

// Waits for condition, looking every 50 ms; false when limit passed first.
// Peers on a loaded machine take their time: give generous limits.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

// A folder made for one test with mkdtemp, removed with its contents at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// A child process with its standard input and output on pipes and its
// standard error in a file.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& stderrFile,
        const std::filesystem::path& workingDir = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return m_pid; }
    bool send(const std::string& line);
    // The next line of standard output, without its line end; nothing after timeout.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL when it has not ended within 10 s (a loaded machine
    // may take seconds to end a sanitized program); reaps it.
    void stop();
    // Reaps the process if it has ended; true while it runs.
    bool running();
    // Waits for the process to end by itself; its exit status, or nothing.
    std::optional<int> wait(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buffer;
    std::optional<int> m_status;
};

// Two pseudo-terminals joined by socat, as links in dir: the station opens
// stationEnd(), the slave slaveEnd(). stop() closes both, as when a USB
// adapter is pulled; start() makes them anew under the same names.
class PtyPair {
public:
    explicit PtyPair(const std::filesystem::path& dir);
    ~PtyPair();
    void start();
    void stop();
    std::filesystem::path stationEnd() const { return m_dir / "station.tty"; }
    std::filesystem::path slaveEnd() const { return m_dir / "slave.tty"; }

private:
    std::filesystem::path m_dir;
    std::optional<ChildProcess> m_socat;
};

class PymodbusSlave {
public:
    // An RTU slave on device at baud, answering as each of units.
    static PymodbusSlave rtu(const std::filesystem::path& device, int baud, const std::vector<int>& units,
        const std::filesystem::path& logDir);
    // A TCP server on 127.0.0.1:port (0: a free port, see port()).
    static PymodbusSlave tcp(int port, const std::vector<int>& units, const std::filesystem::path& logDir);

    PymodbusSlave(PymodbusSlave&&) = default;
    ~PymodbusSlave();

    int port() const { return m_port; }
    pid_t pid() const { return m_process->pid(); }

    // Registers of kind 'h' (holding) or 'i' (input); false when the slave did not confirm.
    bool set(char kind, int unit, int reg, const std::vector<std::uint16_t>& values);
    // The registers as the slave holds them now; nothing when it holds none there.
    std::optional<std::vector<std::uint16_t>> get(char kind, int unit, int reg, int count);

    void stop();

private:
    PymodbusSlave(const std::vector<std::string>& argv, const std::filesystem::path& logDir);

    std::unique_ptr<ChildProcess> m_process;
    int m_port = 0;
};

} // namespace testing_peers
