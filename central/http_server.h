// centrald's HTTP server: the API's handlers (central/http_api) and the
// page's static files behind cpp-httplib, the only file that knows it.
// Requests are served on the server's own threads from start() to stop().
#pragma once

#include "central/fleet_state.h"
#include "central/store_reader.h"
#include "central/web_login.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace central {

struct HttpSettings {
    std::string listen = "127.0.0.1:8080"; // host:port; port 0: any free port
    std::string wwwDir = "/usr/share/station-central/www";
    std::string websocketUrl;              // the broker's websockets address for the page; empty: none
    std::size_t maxBody = 64 * 1024;       // a longer request body is refused (413)
    std::chrono::seconds readTimeout{5};
    std::chrono::seconds writeTimeout{10};
    int threads = 8;
    // Logins: off without a users file (every asker an anonymous viewer).
    std::string usersFile;
    // HTTPS when both are given (PEM files).
    std::string tlsCertFile;
    std::string tlsKeyFile;
    // How long POST /api/ack waits for the station's answer.
    std::chrono::milliseconds ackTimeout{10000};
};

class HttpServer {
public:
    // brokerStatus: "subscribed", or why not (for /health).
    // ack: sends an acknowledgement request to a station (none: refused
    // as the broker being away).
    HttpServer(HttpSettings settings, FleetState& fleet, ReaderPool& readers,
               std::function<std::string()> brokerStatus = {}, AckSender ack = {}, AuthLog log = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and serves; throws std::runtime_error naming host:port when the
    // address cannot be bound, or the certificate or key when they cannot
    // be used.
    void start();
    void stop();
    // The bound port (the one chosen for port 0).
    int port() const { return m_port; }
    // Reads the users file again (SIGHUP); it is also read whenever it changed.
    void reloadUsers();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::thread m_thread;
    int m_port = 0;
};

} // namespace central
