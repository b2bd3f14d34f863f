// Real Modbus peers for tests: a pymodbus slave (Debian's python3-pymodbus,
// run by /usr/bin/python3 through the library API) over a pseudo-terminal
// pair made by socat, or over TCP on 127.0.0.1. Each is a child process of
// the test, stopped by its pid.
#pragma once

#include "testing/child_process.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testing_peers {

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
    std::optional<testing_support::ChildProcess> m_socat;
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

    std::unique_ptr<testing_support::ChildProcess> m_process;
    int m_port = 0;
};

} // namespace testing_peers
