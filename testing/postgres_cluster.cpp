/*
 * Creates, runs and queries a throwaway PostgreSQL server. The constructor prepares the data and
 * socket folders and runs initdb to its end; starting then spawns the server on that data, as
 * often as a test likes, since stopping and killing leave the files in place. m_pid is positive
 * while there is a server process to reap. SQL goes through libpq over the Unix socket, with a new
 * connection for each call.
 */
#include "testing/postgres_cluster.h"

#include "testing/child_process.h"

#include <libpq-fe.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>


using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace testing_peers {

namespace {

constexpr const char* kBinDir = POSTGRES_BIN_DIR;
constexpr int kPort = 5432; // names the socket file only: nothing listens on TCP

// The argv prefix that runs a program as the cluster's owner.
std::vector<std::string> asOwner()
{
    // An empty prefix makes the program itself the first argument.
    if (::geteuid() != 0)
        return {};
    // The closing -- ends setpriv's own options, so that those of the program behind it, such as
    // -D, are passed on untouched.
    return {"/usr/bin/setpriv", "--reuid=postgres", "--regid=postgres", "--init-groups", "--"};
}

// Under root the server runs as another user and could not write to folders that root has just
// made. Otherwise the owner is right already.
void handToOwner(const fs::path& p)
{
    if (::geteuid() != 0)
        return;
    const passwd* pw = ::getpwnam("postgres");
    if (pw == nullptr)
        throw std::runtime_error("no user \"postgres\" to run the test cluster as");
    if (::chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        throw std::runtime_error("cannot hand " + p.string() + " to \"postgres\"");
}

// Also needed after a failed connect: libpq still returns an object, which holds the error message
// and must be finished.
struct ConnectionDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};

} // namespace

PostgresCluster::PostgresCluster(bool durable)
    : m_durable(durable)
{
    // The owner must reach its folders through the scratch folder (0700).
    fs::permissions(m_dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directory(m_data);
    fs::create_directory(m_socket);
    handToOwner(m_data);
    handToOwner(m_socket);
    std::vector<std::string> argv = asOwner();
    // Trust lets tests log in without a password. The C locale makes text sort by byte value, the
    // same on every machine.
    for (const std::string& a : {std::string(kBinDir) + "/initdb", std::string("-D"), m_data.string(),
             std::string("-U"), std::string("postgres"), std::string("--auth=trust"), std::string("-E"),
             std::string("UTF8"), std::string("--locale=C"), std::string("--no-sync")})
        argv.push_back(a);
    const fs::path log = m_dir / "initdb.log";
    const pid_t pid = testing_support::spawnLogged(argv, log);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The log's text goes into the exception because the scratch folder, log included, is
        // removed when the constructor throws.
        std::ifstream in(log);
        throw std::runtime_error("initdb failed: " + std::string(std::istreambuf_iterator<char>(in), {}));
    }
}

// The server has to be gone before m_scratch, destroyed after this body, removes its data.
PostgresCluster::~PostgresCluster() { stop(); }

bool PostgresCluster::start()
{
    if (m_pid > 0)
        return true;
    std::vector<std::string> argv = asOwner();
    // An empty listen_addresses turns TCP off, and -k puts the socket file into this cluster's own
    // folder, so clusters sharing one port number do not collide.
    for (const std::string& a : {std::string(kBinDir) + "/postgres", std::string("-D"), m_data.string(),
             std::string("-k"), m_socket.string(), std::string("-c"), std::string("listen_addresses="),
             std::string("-p"), std::to_string(kPort), std::string("-c"),
             std::string("fsync=") + (m_durable ? "on" : "off"), std::string("-c"),
             std::string("max_connections=200")})
        argv.push_back(a);
    m_pid = testing_support::spawnLogged(argv, m_dir / "server.log");
    if (m_pid < 0)
        return false;
    const std::string conninfo = connection();
    // The check ends the wait in two cases: the server takes connections, or it has exited. The
    // second reaps it and sets m_pid to -1, which is why the result below needs both up and a live
    // pid. After a timeout m_pid stays set for stop() to use.
    const bool up = testing_support::eventually(
        [&] {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return true;
            }
            // While the server is starting up or recovering after a kill it rejects connections,
            // which is not PQPING_OK, so the polling goes on.
            return PQping(conninfo.c_str()) == PQPING_OK;
        },
        60s);
    return up && m_pid > 0;
}

void PostgresCluster::stop()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGINT);
    int status = 0;
    // Allows 600 rounds of 50 ms, about 30 seconds, for the shutdown checkpoint. SIGINT makes the
    // server drop open sessions rather than wait for them.
    for (int i = 0; i < 600 && ::waitpid(m_pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(50ms);
    testing_support::stopChild(m_pid, 1s);
    m_pid = -1;
}

// The server gets no chance to write a shutdown checkpoint, so the next start() recovers committed
// rows from the write-ahead log.
void PostgresCluster::kill()
{
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    // Its children (the checkpointer, the writers) end when they see their
    // parent go; the next start waits for their shared memory to be released.
}

// libpq takes a host that begins with a slash as a socket folder. The values are not quoted, so
// they must contain no spaces: /tmp/x/socket gives "host=/tmp/x/socket port=5432 dbname=postgres
// user=postgres".
std::string PostgresCluster::connection(const std::string& database, const std::string& user) const
{
    return "host=" + m_socket.string() + " port=" + std::to_string(kPort) + " dbname=" + database + " user=" + user;
}

// Session state such as SET or temporary tables is gone after the call. Several statements in one
// string run as one transaction unless the string has its own BEGIN or COMMIT, so an error undoes
// them together.
void PostgresCluster::execute(const std::string& sql, const std::string& database) const
{
    std::unique_ptr<PGconn, ConnectionDeleter> c(PQconnectdb(connection(database).c_str()));
    if (PQstatus(c.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("cannot connect to the test cluster: ") + PQerrorMessage(c.get()));
    std::unique_ptr<PGresult, ResultDeleter> r(PQexec(c.get(), sql.c_str()));
    const auto status = PQresultStatus(r.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw std::runtime_error(sql + ": " + PQerrorMessage(c.get()));
}

// Only statements that return rows will do: a plain INSERT gives PGRES_COMMAND_OK and throws here.
// An SQL NULL comes back as an empty string, just like no row.
std::string PostgresCluster::query(const std::string& sql, const std::string& database) const
{
    std::unique_ptr<PGconn, ConnectionDeleter> c(PQconnectdb(connection(database).c_str()));
    if (PQstatus(c.get()) != CONNECTION_OK)
        throw std::runtime_error(std::string("cannot connect to the test cluster: ") + PQerrorMessage(c.get()));
    std::unique_ptr<PGresult, ResultDeleter> r(PQexec(c.get(), sql.c_str()));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
        throw std::runtime_error(sql + ": " + PQerrorMessage(c.get()));
    return PQntuples(r.get()) > 0 && PQnfields(r.get()) > 0 ? PQgetvalue(r.get(), 0, 0) : std::string();
}

std::string PostgresCluster::log() const
{
    std::ifstream in(m_dir / "server.log");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

PostgresCluster& sharedCluster()
{
    // Built on the first call, so initdb runs only in a binary that uses the cluster, and
    // destroyed at exit, which stops the server.
    static PostgresCluster cluster(false);
    // Tried again on the next use if it throws.
    static const bool started = [] {
        // A throw leaves started uninitialised but the cluster built, so the next call repeats the
        // start without another initdb.
        if (!cluster.start())
            throw std::runtime_error("the test cluster did not start: " + cluster.log());
        return true;
    }();
    (void)started;
    return cluster;
}

} // namespace testing_peers
