/*
 * Serves the API, the logins and the page's files through cpp-httplib, over plain HTTP or TLS, on
 * a thread of its own. Before any route runs, the gate decides who is asking; the login and the
 * start time are kept in thread-local variables, which the route and the access log read later on
 * the same worker thread. The routes turn the library's request into a plain Request, let the API,
 * the gate or the acknowledgement answer it, and copy the Response back. The handlers hold
 * references into Impl, so it must outlive the listening thread, which stop() joins.
 */
#include "central/http_server.h"

#include "central/http_api.h"

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <sys/socket.h>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

namespace central {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// The start of the request this thread is answering, for the access log.
thread_local std::optional<Clock::time_point> t_started;
// The login of the request this thread is answering.
thread_local std::optional<Login> t_login;

// Only the last extension counts, so "app.min.js" is a script. The comparison is case-sensitive:
// ".PNG" gets the general binary type.
const char* contentTypeOf(const fs::path& p)
{
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
        {".ico", "image/x-icon"}, {".txt", "text/plain; charset=utf-8"}, {".woff2", "font/woff2"},
    };
    const std::string ext = p.extension().string();
    for (const auto& [e, type] : types)
        if (ext == e)
            return type;
    return "application/octet-stream";
}

// The content type travels apart from the other headers, because set_content sets that header
// itself. set_header adds and does not replace, so a header listed twice goes out twice.
void put(const Response& from, httplib::Response& to)
{
    to.status = from.status;
    for (const auto& [k, v] : from.headers)
        to.set_header(k, v);
    to.set_content(from.body, from.contentType.c_str());
}

// Texts for the statuses the library sets by itself. One without its own line falls back by range:
// 503 gives "internal error", 416 gives "request refused".
const char* reasonOf(int status)
{
    switch (status) {
    case 404:
        return "not found";
    case 405:
        return "method not allowed";
    case 413:
        return "request body too large";
    case 400:
        return "malformed request";
    case 408:
        return "request timed out";
    case 414:
        return "request line too long";
    default:
        return status >= 500 ? "internal error" : "request refused";
    }
}

} // namespace

// The order of the members matters, since they are initialized in this order whatever the
// constructor's list says. The context reads settings and brokerStatus, users needs settings and
// log, and the gate is given users, sessions, brake and log, so each must be declared after what
// it uses.
struct HttpServer::Impl {
    HttpSettings settings;
    FleetState& fleet;
    ReaderPool& readers;
    std::function<std::string()> brokerStatus;
    AckSender ack;
    AuthLog log;
    std::unique_ptr<httplib::Server> server;
    ApiContext context{fleet, readers, settings.websocketUrl, brokerStatus, [] {
                           return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch()).count());
                       }};
    // Null when no users' file is set; the gate is then given a null pointer.
    std::unique_ptr<WebUsers> users;
    Sessions sessions;
    LoginBrake brake;
    WebGate gate;
    // Set by start(). It stays empty if the folder cannot be opened, and then no static file is
    // found.
    fs::path root; // the canonical WwwDir

    // An empty log function is replaced by one that writes to stderr, so the log can be called
    // without a check.
    Impl(HttpSettings s, FleetState& f, ReaderPool& r, std::function<std::string()> b, AckSender a, AuthLog l)
        : settings(std::move(s)), fleet(f), readers(r), brokerStatus(std::move(b)), ack(std::move(a)),
          log(l ? std::move(l) : AuthLog([](const std::string& line) { std::cerr << line << "\n"; })),
          users(settings.usersFile.empty() ? nullptr : std::make_unique<WebUsers>(settings.usersFile, log)),
          gate(users.get(), sessions, brake, log, true)
    {
        context.websocketUrl = settings.websocketUrl;
        context.brokerStatus = brokerStatus;
    }

    // A file of WwwDir: "/" is its index.html; a path that leads out of the
    // folder, by "..", a link or otherwise, is not there.
    std::optional<fs::path> staticFile(const std::string& path) const
    {
        if (path.empty() || path[0] != '/' || root.empty())
            return std::nullopt;
        // The leading slash must go, because joining a folder with an absolute path drops the
        // folder. "//tmp/a" still leaves "/tmp/a" here; the comparison with root below turns that
        // one away.
        std::string rel = path.substr(1);
        if (rel.empty() || rel.back() == '/')
            rel += "index.html";
        // The system's file calls end a name at a zero byte, so the name checked and the name
        // opened could differ.
        if (rel.find('\0') != std::string::npos)
            return std::nullopt;
        // Any ".." part is refused, even in "js/../index.html", which would have stayed inside the
        // folder.
        for (const auto& part : fs::path(rel))
            if (part == "..")
                return std::nullopt;
        std::error_code ec;
        // Links are resolved here, so the comparison below sees where the file really is. A
        // missing file is no error at this point; is_regular_file rejects it later.
        const fs::path p = fs::weakly_canonical(root / rel, ec);
        if (ec)
            return std::nullopt;
        // The paths are compared part by part, not as text: with the root /srv/www, the file
        // /srv/www2/a differs at the second name, though its text begins the same. Only when all
        // of root has matched is the file inside.
        const auto [end, unused] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
        if (end != root.end() || !fs::is_regular_file(p, ec))
            return std::nullopt;
        return p;
    }

    // Repeated parameters and headers are all kept. The copy's header map is case-sensitive,
    // unlike the library's, so names keep the client's spelling and a lookup has to allow for
    // that.
    static Request request(const httplib::Request& req)
    {
        Request r;
        r.method = req.method;
        r.path = req.path;
        r.params.insert(req.params.begin(), req.params.end());
        r.headers.insert(req.headers.begin(), req.headers.end());
        r.body = req.body;
        r.peer = req.remote_addr;
        return r;
    }

    // Who asks, decided once per request before any route; a request that
    // needs a login it does not carry is answered here.
    bool refused(const httplib::Request& req, httplib::Response& res)
    {
        const Request r = request(req);
        WebGate::Decision d = gate.decide(r);
        // Assigned for every request, even when there is no login: a worker thread serves many
        // requests, and otherwise the next one would inherit the login of the one before.
        t_login = d.login;
        if (d.refusal) {
            put(*d.refusal, res);
            return true;
        }
        if (!d.login && !WebGate::isPublic(r)) {
            put(gate.unauthorized(r), res);
            return true;
        }
        return false;
    }

    // The order of the steps matters. handleApi answers every path under /api/, with 404 for one
    // it does not know, so the session's route has to come first; only what the API leaves alone
    // is looked up as a file.
    void get(const httplib::Request& req, httplib::Response& res)
    {
        const Request r = request(req);
        if (r.path == "/api/session") {
            put(gate.session(r, t_login), res);
            return;
        }
        if (const auto answer = handleApi(context, r)) {
            put(*answer, res);
            return;
        }
        const auto file = staticFile(req.path);
        std::string body;
        if (file) {
            std::ifstream in(*file, std::ios::binary);
            body.assign(std::istreambuf_iterator<char>(in), {});
        }
        // An empty body does not mean failure, since a file may be empty. The file is opened once
        // more to tell the two apart, and one that exists but cannot be read is answered as not
        // found.
        if (!file || !std::ifstream(*file).good()) {
            put(errorResponse(ErrorKind::NotFound, "not found"), res);
            return;
        }
        res.set_content(body, contentTypeOf(*file));
    }

    void post(const httplib::Request& req, httplib::Response& res)
    {
        const Request r = request(req);
        if (r.path == "/api/login") {
            put(gate.login(r), res);
        } else if (r.path == "/api/logout") {
            put(gate.logout(r), res);
        } else if (r.path == "/api/ack") {
            // The cast drops parts of a second, so a shorter timeout would read as "0 s"; the text
            // handed on says at least "1 s".
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(settings.ackTimeout).count();
            // Without a sender, a replacement answers that there is no connection, so handleAck
            // always gets a function it can call.
            AckSender send = ack ? ack : AckSender([](const std::string&, const std::string&) {
                return AckAnswer{AckAnswer::Kind::NotConnected, "no broker for acknowledgements"};
            });
            put(handleAck(t_login, r, fleet, send, std::to_string(std::max<long long>(1, seconds)) + " s"), res);
        } else {
            put(errorResponse(ErrorKind::MethodNotAllowed, "method not allowed: \"" + req.method + "\""), res);
        }
    }
};

HttpServer::HttpServer(HttpSettings settings, FleetState& fleet, ReaderPool& readers,
                       std::function<std::string()> brokerStatus, AckSender ack, AuthLog log)
    : m_impl(std::make_unique<Impl>(std::move(settings), fleet, readers, std::move(brokerStatus), std::move(ack),
                                    std::move(log)))
{
}

void HttpServer::reloadUsers()
{
    if (m_impl->users)
        m_impl->users->reload();
}

// The listening thread must end before Impl goes, as its handlers use it; destroying a thread that
// is still joinable would also end the program.
HttpServer::~HttpServer() { stop(); }

// Sets everything up in the caller's thread and throws std::runtime_error if the address, the
// certificate or the port is no good, so a failure reaches the caller and not a background thread.
void HttpServer::start()
{
    Impl& impl = *m_impl;
    const std::string& listen = impl.settings.listen;
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:8080"
    // gives "[::1]", then "::1" without its brackets, and port 8080. Without a colon the port
    // stays -1 and the address is refused.
    const std::size_t colon = listen.rfind(':');
    std::string host = colon == std::string::npos ? listen : listen.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    int port = -1;
    if (colon != std::string::npos) {
        const std::string p = listen.substr(colon + 1);
        const auto r = std::from_chars(p.data(), p.data() + p.size(), port);
        // The whole text must be a number: "80x" stops before the end, an empty text gives an
        // error, and 70000 is out of range. Port 0 is valid and means any free port.
        if (r.ec != std::errc() || r.ptr != p.data() + p.size() || port < 0 || port > 65535)
            port = -1;
    }
    if (host.empty() || port < 0)
        throw std::runtime_error("cannot listen on \"" + listen + "\": not a host:port");

    std::error_code ec;
    // A missing folder is reported but does not stop the start: the API works without the page.
    impl.root = fs::canonical(impl.settings.wwwDir, ec);
    if (ec)
        std::cerr << "could not open the page's folder \"" << impl.settings.wwwDir << "\": " << ec.message() << "\n";

    // One of the two paths is enough to ask for TLS. With the other one missing the pair is not
    // valid and the start fails, instead of quietly serving plain HTTP.
    const bool tls = !impl.settings.tlsCertFile.empty() || !impl.settings.tlsKeyFile.empty();
    if (tls) {
        auto ssl = std::make_unique<httplib::SSLServer>(impl.settings.tlsCertFile.c_str(),
                                                        impl.settings.tlsKeyFile.c_str());
        if (!ssl->is_valid())
            throw std::runtime_error("cannot serve HTTPS with certificate \"" + impl.settings.tlsCertFile
                                     + "\" and key \"" + impl.settings.tlsKeyFile + "\": unreadable or not a pair");
        impl.server = std::move(ssl);
    } else {
        impl.server = std::make_unique<httplib::Server>();
    }
    if (impl.users)
        impl.users->reload();
    httplib::Server& s = *impl.server;
    // At least one worker, as a pool of none would accept connections and never answer them. The
    // library owns the pool created here and deletes it.
    const int threads = std::max(1, impl.settings.threads);
    s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    s.set_payload_max_length(impl.settings.maxBody);
    s.set_read_timeout(impl.settings.readTimeout);
    s.set_write_timeout(impl.settings.writeTimeout);
    // The library calls this before it reads a body, so a request refused for want of a login is
    // answered without its body being taken in.
    s.set_pre_routing_handler([&impl](const httplib::Request& req, httplib::Response& res) {
        t_started = Clock::now();
        return impl.refused(req, res) ? httplib::Server::HandlerResponse::Handled
                                      : httplib::Server::HandlerResponse::Unhandled;
    });
    auto handler = [&impl](const httplib::Request& req, httplib::Response& res) { impl.get(req, res); };
    // The library sends HEAD requests to the GET handlers as well, so they need no route of their
    // own.
    s.Get(".*", handler);
    // The logins and the acknowledgement take a body; every other method is
    // refused, after the body cap had its say.
    s.Post(".*", [&impl](const httplib::Request& req, httplib::Response& res) { impl.post(req, res); });
    auto refuse = [](const httplib::Request& req, httplib::Response& res) {
        put(errorResponse(ErrorKind::MethodNotAllowed, "method not allowed: \"" + req.method + "\""), res);
    };
    s.Put(".*", refuse);
    s.Patch(".*", refuse);
    s.Delete(".*", refuse);
    s.Options(".*", refuse);
    s.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& res) {
            // This handler also runs for errors that the routes answered themselves. Those already
            // have a body and are left alone; only the library's bare statuses get an envelope.
            if (!res.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            put(errorForStatus(res.status, reasonOf(res.status)), res);
            return httplib::Server::HandlerResponse::Handled;
        }));
    s.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown exception";
        try {
            // Rethrowing is the only way to read the text of an exception_ptr, and doing so with a
            // null one is undefined. Anything not derived from std::exception keeps the general
            // text.
            if (ep)
                std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        std::cerr << "could not answer " << req.method << " " << req.path << ": " << what << "\n";
        put(errorResponse(ErrorKind::Internal, "internal error"), res);
    });
    s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        const auto now = Clock::now();
        // A request that fails while being parsed never reaches the handler that sets the start
        // time, so it is logged with 0 ms. The reset below keeps it from being measured from the
        // thread's previous request. The path is logged without its query.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - t_started.value_or(now)).count();
        t_started.reset();
        std::cerr << "http: " << req.method << " " << req.path << " " << res.status << " " << ms << " ms\n";
    });

    // SO_REUSEADDR for a quick restart, but not SO_REUSEPORT (the library's
    // default): a second centrald on the same port must fail, not share it.
    s.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    if (port == 0) {
        // Binding happens here and not in the thread, so a port that is taken makes start() throw.
        // The chosen port is kept for port().
        m_port = s.bind_to_any_port(host);
        if (m_port <= 0)
            throw std::runtime_error("could not listen on \"" + listen + "\": " + std::strerror(errno));
    } else {
        if (!s.bind_to_port(host, port))
            throw std::runtime_error("could not listen on \"" + host + ":" + std::to_string(port)
                                     + "\": " + std::strerror(errno));
        m_port = port;
    }
    // Shared between this function and the thread, because the thread sets it when listening ends,
    // usually long after start() has returned and its locals are gone.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    m_thread = std::thread([&s, ended] {
        s.listen_after_bind();
        *ended = true;
    });
    // stop() does nothing to a server not yet running: start() returns
    // only once it is (or has already given up).
    while (!s.is_running() && !*ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// May be called repeatedly, or without a start: a thread that was never started or is already
// joined is not joinable. The server has to be told to stop before the join, which would otherwise
// wait forever.
void HttpServer::stop()
{
    if (!m_thread.joinable())
        return;
    m_impl->server->stop();
    m_thread.join();
}

} // namespace central
