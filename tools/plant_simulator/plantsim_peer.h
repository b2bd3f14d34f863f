// The built plantsim as a peer of a test: started in a working directory,
// waited for until it listens, driven through its standard input, stopped by
// its pid (SIGTERM) when the object goes.
#pragma once

#include "testing/child_process.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace plantsim::test {

class PlantsimPeer {
public:
    PlantsimPeer(const std::filesystem::path& dir, const std::vector<std::string>& args)
        : m_errors(dir / "plantsim.err")
        , m_process(withProgram(args), m_errors, dir)
    {
    }

    // Waits for the line that says it listens; false when it did not come.
    bool ready(std::chrono::milliseconds limit = std::chrono::seconds(30))
    {
        const auto line = m_process.readLine(limit);
        m_readyLine = line.value_or("");
        const auto tcp = m_readyLine.find(", TCP ");
        if (tcp != std::string::npos)
            m_port = std::stoi(m_readyLine.substr(m_readyLine.find(':', tcp) + 1));
        return m_readyLine.find("готов") != std::string::npos;
    }
    const std::string& readyLine() const { return m_readyLine; }
    int tcpPort() const { return m_port; }

    // Sends a command; the line it printed on standard output.
    std::string command(const std::string& line)
    {
        m_process.send(line);
        return m_process.readLine(std::chrono::seconds(20)).value_or("");
    }
    std::string errors() const
    {
        std::ifstream in(m_errors);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    testing_support::ChildProcess& process() { return m_process; }

private:
    static std::vector<std::string> withProgram(std::vector<std::string> args)
    {
        args.insert(args.begin(), PLANTSIM_PATH);
        return args;
    }

    std::filesystem::path m_errors;
    testing_support::ChildProcess m_process;
    std::string m_readyLine;
    int m_port = 0;
};

} // namespace plantsim::test
