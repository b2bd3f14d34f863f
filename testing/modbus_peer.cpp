/*
 * Runs socat and a pymodbus script as child processes and makes them usable as Modbus peers.
 * PtyPair counts as started once both links exist, and can be stopped and started again under the
 * same names. PymodbusSlave waits for a "ready" line carrying the port, then exchanges one text
 * line per request and one per reply over the child's pipes. Both end their child when destroyed.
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

namespace testing_peers {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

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
    // Ends an earlier socat and removes its links first; otherwise old links could satisfy the
    // wait below before the new pair exists.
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
    // Destroying the ChildProcess waits for socat to end, so the links are removed only after
    // that.
    m_socat.reset();
    // socat removes its links as it ends; make sure no stale one is left.
    std::error_code ec;
    // The error_code form does not throw when the link is already gone, which matters as the
    // destructor comes through here.
    fs::remove(stationEnd(), ec);
    fs::remove(slaveEnd(), ec);
}

namespace {

// Units 1, 2 and 5 become "1,2,5", a single argument for the script.
std::string unitList(const std::vector<int>& units)
{
    std::string s;
    for (const int u : units)
        s += (s.empty() ? "" : ",") + std::to_string(u);
    return s;
}

} // namespace

PymodbusSlave::PymodbusSlave(const std::vector<std::string>& argv, const fs::path& logDir)
    : m_process(std::make_unique<testing_support::ChildProcess>(argv, logDir / "pymodbus.log"))
{
    // Importing pymodbus takes a while on a loaded machine.
    const auto ready = m_process->readLine(30s);
    // A reply of "ready 1502" gives port 1502: the six characters of "ready " are skipped. If this
    // throws, m_process is already built and its destructor ends the child.
    if (!ready || ready->rfind("ready ", 0) != 0)
        throw std::runtime_error("the pymodbus slave did not start (see " + (logDir / "pymodbus.log").string() + ")");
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
    // Null after a move, when the slave belongs to another object.
    if (m_process)
        m_process->stop();
}

bool PymodbusSlave::set(char kind, int unit, int reg, const std::vector<std::uint16_t>& values)
{
    // Unit 1, register 16 and values 5 and 6 of kind 'h' give "set h 1 16 5 6".
    std::string line = std::string("set ") + kind + " " + std::to_string(unit) + " " + std::to_string(reg);
    for (const auto v : values)
        line += " " + std::to_string(v);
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
    // From "values 5 6" this reads 5 and 6; "values" alone gives an empty list, not nullopt.
    std::istringstream in(line->substr(6));
    std::vector<std::uint16_t> values;
    for (unsigned v = 0; in >> v;)
        values.push_back(static_cast<std::uint16_t>(v));
    return values;
}

} // namespace testing_peers
