/*
 * Runs a real mosquitto process for a test and watches its traffic with a libmosquitto client. The
 * broker's constructor settles the ports and writes passwords, certificates and config into its
 * folder; starting only spawns the process on those files, so a stopped or killed broker comes
 * back with the same ports and settings. A positive m_pid means there is a child still to be
 * reaped. The subscriber works on two threads: the library's thread runs the callbacks, which
 * change the state under m_mutex and signal m_changed, and the test's thread waits on that
 * condition or copies the messages out.
 */
#include "testing/mosquitto_broker.h"

#include "testing/child_process.h"

#include <mosquitto.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>


using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace testing_peers {

namespace {

constexpr const char* kMosquitto = "/usr/sbin/mosquitto";

std::once_flag g_init;

bool accepts(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

} // namespace

// A failed spawn must be caught before waitpid(), which would take a pid of 0 or -1 as "any child"
// of a group or of this process. A program ended by a signal counts as failed too, since WIFEXITED
// is false for it.
bool runProgram(const std::vector<std::string>& argv, const fs::path& log)
{
    const pid_t pid = testing_support::spawnLogged(argv, log);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Works in three steps that need each other's files: a self-signed authority, a server key with
// its signing request, and the server certificate signed by that authority. Throws when one of
// them fails.
Certificates makeCertificates(const fs::path& dir)
{
    Certificates c{dir / "ca.crt", dir / "server.crt", dir / "server.key"};
    const fs::path log = dir / "openssl.log";
    const std::string ext = (dir / "server.ext").string();
    // Clients connect by address, so the certificate has to carry it as an IP entry. The temporary
    // stream closes at the end of this statement, so the text is on file before openssl reads it.
    std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\n";
    const std::string ssl = "/usr/bin/openssl";
    // The && chain stops at the first failure. -nodes leaves the keys without a passphrase, which
    // nobody would be there to type when the broker loads its key.
    const bool ok = runProgram({ssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                                   "/CN=test authority", "-keyout", (dir / "ca.key").string(), "-out", c.caFile.string()},
                        log)
        && runProgram({ssl, "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout",
                          c.keyFile.string(), "-out", (dir / "server.csr").string()},
            log)
        && runProgram({ssl, "x509", "-req", "-in", (dir / "server.csr").string(), "-CA", c.caFile.string(), "-CAkey",
                          (dir / "ca.key").string(), "-CAcreateserial", "-days", "2", "-extfile", ext, "-out",
                          c.certFile.string()},
            log);
    if (!ok)
        throw std::runtime_error("openssl made no certificates (see " + log.string() + ")");
    return c;
}

MosquittoBroker::MosquittoBroker(BrokerOptions options)
    : m_options(std::move(options))
{
    // Chosen once here and not in start(), so clients can reconnect to the same port after a
    // restart.
    m_port = testing_support::freeLoopbackPort();

    std::string config = "listener " + std::to_string(m_port) + " 127.0.0.1\nlog_dest stderr\nlog_type all\n";
    config += m_options.persistent ? "persistence true\npersistence_location " + m_dir.string() + "/\n"
                                   : "persistence false\n";
    // Run as root, the broker would change to its own user, which cannot read this folder.
    if (::geteuid() == 0)
        config += "user root\n";
    // mosquitto applies certificate settings to the listener named last, so these lines must come
    // before the second listener, which gets its own copy below.
    if (m_options.tls) {
        m_certs = makeCertificates(m_dir);
        config += "cafile " + m_certs.caFile.string() + "\ncertfile " + m_certs.certFile.string() + "\nkeyfile "
            + m_certs.keyFile.string() + "\n";
    }
    // A ready-made file wins over user and moreUsers. Without one, moreUsers counts only when user
    // is set.
    if (!m_options.passwordFile.empty()) {
        config += "allow_anonymous false\npassword_file " + m_options.passwordFile.string() + "\n";
    } else if (!m_options.user.empty()) {
        const fs::path passwords = m_dir / "passwords";
        // -c creates the file afresh, so only this first call has it; with -c in the loop below,
        // each login would wipe out the ones before. -b takes the password from the command line
        // instead of prompting.
        if (!runProgram({"/usr/bin/mosquitto_passwd", "-b", "-c", passwords.string(), m_options.user, m_options.password},
                m_dir / "mosquitto_passwd.log"))
            throw std::runtime_error("mosquitto_passwd made no password file");
        for (const auto& [user, password] : m_options.moreUsers)
            if (!runProgram({"/usr/bin/mosquitto_passwd", "-b", passwords.string(), user, password},
                    m_dir / "mosquitto_passwd.log"))
                throw std::runtime_error("mosquitto_passwd did not add " + user);
        config += "allow_anonymous false\npassword_file " + passwords.string() + "\n";
    } else {
        // Said outright because mosquitto may refuse anonymous clients by default once a listener
        // is configured.
        config += "allow_anonymous true\n";
    }
    if (m_options.noDelay)
        config += "set_tcp_nodelay true\n";
    if (!m_options.acl.empty()) {
        std::ofstream(m_dir / "acl") << m_options.acl;
        config += "acl_file " + (m_dir / "acl").string() + "\n";
    }
    if (m_options.websockets) {
        m_websocketsPort = testing_support::freeLoopbackPort();
        config += "listener " + std::to_string(m_websocketsPort) + " lo\nprotocol websockets\n";
        if (m_options.tls)
            config += "cafile " + m_certs.caFile.string() + "\ncertfile " + m_certs.certFile.string() + "\nkeyfile "
                + m_certs.keyFile.string() + "\n";
    }
    // Coming last, a listener setting in these lines applies to the websockets listener when there
    // is one, otherwise to the plain one.
    config += m_options.extraConfig;
    std::ofstream(m_dir / "mosquitto.conf") << config;
}

MosquittoBroker::~MosquittoBroker()
{
    // Runs before the members are destroyed, so the broker has ended by the time m_scratch removes
    // the folder it works in.
    stop();
}

bool MosquittoBroker::start()
{
    // A second call while the child is held spawns nothing.
    if (m_pid > 0)
        return true;
    m_pid = testing_support::spawnLogged({kMosquitto, "-c", (m_dir / "mosquitto.conf").string()}, m_dir / "mosquitto.log");
    if (m_pid <= 0)
        return false;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        // Both listeners must answer when there are two; port 0 means that no websockets listener
        // was configured.
        if (accepts(m_port) && (m_websocketsPort == 0 || accepts(m_websocketsPort)))
            return true;
        int status = 0;
        // WNOHANG gives 0 while the broker runs and its pid once it has ended, for instance over a
        // bad config line. That call also reaps it, so m_pid is cleared at once: the number may be
        // given to another process, and stop() must not signal it. The caller gets false after
        // about one 20 ms round instead of ten seconds.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    // The time ran out but the process still lives. m_pid stays set, so that stop() or the
    // destructor ends it.
    return false;
}

void MosquittoBroker::stop()
{
    if (m_pid <= 0)
        return;
    testing_support::stopChild(m_pid, 5s);
    m_pid = -1;
}

// SIGKILL cannot be caught or ignored, so the blocking waitpid() needs no time limit.
void MosquittoBroker::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
}

// Reads the file anew on each call; empty when the broker was never started.
std::string MosquittoBroker::log() const
{
    std::ifstream in(m_dir / "mosquitto.log", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

MqttSubscriber::MqttSubscriber(int port, const std::string& topic, Login login)
    : m_topic(topic)
{
    std::call_once(g_init, [] { mosquitto_lib_init(); });
    // Without a client id the library makes one up and the session is clean. With one, clean
    // session is false, and the broker keeps the subscription and queues messages while this
    // client is away. The last argument comes back as self in the callbacks.
    m_mosq = login.clientId.empty() ? mosquitto_new(nullptr, true, this)
                                    : mosquitto_new(login.clientId.c_str(), false, this);
    // Set before the thread starts, so that no event arrives without its callback.
    mosquitto_connect_callback_set(m_mosq, &MqttSubscriber::onConnect);
    mosquitto_subscribe_callback_set(m_mosq, &MqttSubscriber::onSubscribe);
    mosquitto_message_callback_set(m_mosq, &MqttSubscriber::onMessage);
    if (!login.user.empty())
        mosquitto_username_pw_set(m_mosq, login.user.c_str(), login.password.c_str());
    if (!login.caFile.empty())
        mosquitto_tls_set(m_mosq, login.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
    // The library's own thread reconnects when the broker comes back.
    mosquitto_reconnect_delay_set(m_mosq, 1, 1, false);
    // Neither this call nor the next waits for the connection to be made; ready() is how a test
    // learns of it.
    mosquitto_connect_async(m_mosq, "127.0.0.1", port, 30);
    mosquitto_loop_start(m_mosq);
}

MqttSubscriber::~MqttSubscriber()
{
    // The library's thread ends by itself after a disconnect; cancelling it
    // could leave one of its mutexes locked.
    mosquitto_disconnect(m_mosq);
    // Without force this joins the thread, so no callback can touch the members or the handle
    // after it.
    mosquitto_loop_stop(m_mosq, false);
    mosquitto_destroy(m_mosq);
}

// Called on each connect, reconnects included, because a clean session loses its subscription with
// the connection. Subscribing again also makes the broker resend retained messages, so these can
// appear more than once in m_messages.
void MqttSubscriber::onConnect(mosquitto* m, void* self, int rc)
{
    if (rc == 0)
        mosquitto_subscribe(m, nullptr, static_cast<MqttSubscriber*>(self)->m_topic.c_str(), 1);
}

void MqttSubscriber::onSubscribe(mosquitto*, void* self, int, int, const int*)
{
    auto* s = static_cast<MqttSubscriber*>(self);
    std::lock_guard lock(s->m_mutex);
    // Not reset on a disconnect: ready() speaks of the first subscription, not of the present
    // connection.
    s->m_subscribed = true;
    s->m_changed.notify_all();
}

void MqttSubscriber::onMessage(mosquitto*, void* self, const ::mosquitto_message* m)
{
    auto* s = static_cast<MqttSubscriber*>(self);
    std::lock_guard lock(s->m_mutex);
    // The library frees the message after the callback, so everything is copied. The payload is
    // taken by length, as it may hold zero bytes.
    s->m_messages.push_back(
        {m->topic, std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)), m->retain});
    s->m_changed.notify_all();
}

bool MqttSubscriber::ready(std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, wait, [this] { return m_subscribed; });
}

std::vector<Message> MqttSubscriber::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

// Compares whole topic names; wildcards such as + and # are not expanded here.
std::vector<Message> MqttSubscriber::messages(const std::string& topic) const
{
    std::lock_guard lock(m_mutex);
    std::vector<Message> out;
    for (const Message& m : m_messages)
        if (m.topic == topic)
            out.push_back(m);
    return out;
}

// pred is tried before any waiting and again after each change, with the whole list so far. It
// runs with m_mutex held, so it must not call messages() or ready() on this subscriber, which
// would deadlock. False means that the time ran out first.
bool MqttSubscriber::waitFor(const std::function<bool(const std::vector<Message>&)>& pred, std::chrono::milliseconds wait)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, wait, [&] { return pred(m_messages); });
}

} // namespace testing_peers
