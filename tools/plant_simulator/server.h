// The plant on the wire: the slave side of a pseudo-terminal for the serial
// line, a TCP server for the "Lan" units, commands on standard input, all on
// one thread around poll(). Runs until SIGINT, SIGTERM or "quit".
#pragma once

#include "tools/plant_simulator/slave.h"

#include "platform/stop_signals.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <poll.h>
#include <string>
#include <vector>

namespace plantsim {

struct ServerOptions {
    std::string rtuLink;              // symbolic link to the slave side; none when empty
    bool tcp = true;
    std::string tcpHost = "127.0.0.1";
    int tcpPort = 1502;
    bool commands = true;             // read commands on standard input
};

class PlantServer {
public:
    PlantServer(const RegisterMap& map, PlantModel& model, Slaves& slaves);
    ~PlantServer();
    PlantServer(const PlantServer&) = delete;
    PlantServer& operator=(const PlantServer&) = delete;

    // Creates the pseudo-terminal, its link and the listening socket; the
    // error in words when one of them cannot be made.
    std::string open(const ServerOptions& options);
    const std::string& terminalPath() const { return m_ptsPath; }
    int tcpPort() const { return m_tcpPort; }

    // Serves until a stop signal or "quit"; 0 then, 1 when polling failed.
    int run();

private:
    using Clock = std::chrono::steady_clock;
    struct Client {
        int fd = -1;
        std::vector<std::uint8_t> in;
    };
    struct Outgoing {
        Clock::time_point due;
        int fd;
        std::vector<std::uint8_t> bytes;
    };

    void readTerminal(Clock::time_point now);
    void answerRtuFrame(Clock::time_point now);
    void acceptClient();
    bool readClient(Client& c, Clock::time_point now);
    void readCommands();
    bool command(const std::string& line);
    void send(Clock::time_point now);
    void closeAll();

    const RegisterMap& m_map;
    PlantModel& m_model;
    Slaves& m_slaves;
    std::unique_ptr<platform::StopSignals> m_stop; // from open() on
    int m_master = -1;
    int m_slave = -1; // held open, so the line survives the station closing it
    std::string m_ptsPath;
    std::string m_link;
    int m_listen = -1;
    int m_tcpPort = 0;
    bool m_commands = false;
    std::string m_commandBuffer;
    bool m_quit = false;
    std::vector<Client> m_clients;
    std::vector<pollfd> m_fds; // the descriptors of one round, kept to spare an allocation a round
    std::vector<std::uint8_t> m_rtuIn;
    Clock::time_point m_lastByte{};
    int m_speed = 9600;
    std::deque<Outgoing> m_out;
    Clock::time_point m_start{};
};

} // namespace plantsim
