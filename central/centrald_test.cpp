// centrald as a program: its command line and settings errors, --init-db
// twice, and a run between a real mosquitto and a real PostgreSQL that
// stores what stations publish, also what they published while it was
// stopped, and ends with 0 on SIGTERM.
#include "central/test_publisher.h"
#include "testing/child_process.h"
#include "testing/mosquitto_broker.h"
#include "testing/postgres_cluster.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <memory>
#include <thread>

using namespace std::chrono_literals;
using central_testing::TestPublisher;
using testing_support::ChildProcess;

namespace {

// Drives the centrald binary from outside as a child process and judges it by its exit status, its
// output, the rows it leaves in PostgreSQL and the datagrams on a notify socket. The suite's cases
// share the cluster behind this pointer, while writeSettings creates a new database and has to run
// before count, which queries it. Runs that end by themselves go through runToEnd; long runs are
// ChildProcess objects followed with waitFor, which polls logs, datagrams or the row count. A case
// that stops the cluster starts it again before counting rows.
testing_peers::PostgresCluster* cluster = nullptr;

class CentraldTest : public testing_support::ScratchDirTest {
protected:
    static void SetUpTestSuite() { cluster = &testing_peers::sharedCluster(); }

    // A fresh database per case, and settings that reach it and the broker.
    std::string writeSettings(int brokerPort, const std::string& extra = {})
    {
        // The counter separates calls within one process and the pid separates processes: the
        // second call in process 4711 names its database centrald_4711_2. Such a name needs no
        // quoting in CREATE DATABASE.
        static int counter = 0;
        database = "centrald_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
        cluster->execute("CREATE DATABASE " + database);
        // Appending is enough to change the login: when a keyword is repeated in a libpq
        // connection string, the last value holds.
        const std::string base = cluster->connection(database);
        // The cluster's own string with the superuser replaced by each login.
        const auto as = [&](const std::string& user) { return base + " user=" + user; };
        // The client id carries the database name, so a case has a broker session of its own, and
        // a restart with the same file returns to that session. Port 0 lets the system pick a free
        // HTTP port.
        const std::string text = "[Settings]\nBrokerPort=" + std::to_string(brokerPort) + "\nClientId=centrald-"
            + database + "\nWriteConnection=" + as("central_ingest_t") + "\nReadConnection=" + as("central_web_t")
            + "\nInitConnection=" + base + "\nHttpListen=127.0.0.1:0\n" + extra;
        scratch.write("centrald.ini", text);
        return scratch.file("centrald.ini");
    }

    // Runs centrald to its end; its exit status, with stdout and stderr kept.
    int runToEnd(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {CENTRALD_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess p(argv, scratch.file("stderr.txt"));
        // A case may call this several times, and the --version check expects its text at position
        // 0, so earlier output has to go.
        out.clear();
        // Draining stdout before waiting keeps the child from blocking on a full pipe. The 20 s
        // limit is per line, not for the whole run.
        while (auto line = p.readLine(20s))
            out += *line + "\n";
        err = scratch.read("stderr.txt");
        // A child still running after 20 s gives -1, which is no exit status, so a comparison with
        // 0, 1 or 2 fails.
        return p.wait(20s).value_or(-1);
    }

    // The condition is tested before the deadline, so one that already holds returns without
    // sleeping, and one that turns true during the last sleep still counts. The limit does not
    // interrupt a slow condition.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s)
    {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    std::string count(const std::string& sql) { return cluster->query(sql, database); }

    std::string database;
    std::string out;
    std::string err;
};

// The service manager's side of NOTIFY_SOCKET: every datagram centrald sends.
class NotifySocket {
public:
    // The socket has to be bound before centrald starts, because datagrams sent to a path where
    // nothing is bound are lost. Non-blocking mode lets received() return when the queue is empty.
    explicit NotifySocket(const std::filesystem::path& path) : m_path(path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    }
    ~NotifySocket() { ::close(m_fd); }
    // Everything received so far, one message a line.
    const std::string& received()
    {
        char buf[512];
        // One recv takes one datagram, cut at 512 bytes, and the loop ends when recv fails on an
        // empty queue. Messages pile up in m_received, so a later check still finds an early
        // READY=1.
        for (ssize_t n; (n = ::recv(m_fd, buf, sizeof buf, 0)) > 0;)
            m_received.append(buf, static_cast<std::size_t>(n)).append("\n");
        return m_received;
    }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    int m_fd = -1;
    std::string m_received;
};

// Time, utc and value move with the slot, in step with kMeta's one-second period: slot 7 has the
// time 00:00:07, utc 1799010007 and the value 7.5. The slot doubles as the seconds field, so it
// has to stay within 0 to 59.
std::string valuesPayload(int slot)
{
    return R"({"time":"2027-01-04T00:00:)" + std::string(slot < 10 ? "0" : "") + std::to_string(slot) + R"(","utc":)"
        + std::to_string(1799010000 + slot) + R"(,"slot":)" + std::to_string(slot)
        + R"(,"values":[{"index":0,"code":"TE1","value":)" + std::to_string(slot) + R"(.5}]})";
}

const char* kMeta = R"({"station":"k1","period":1,"utcOffset":"+03:00","channels":[{"index":0,"code":"TE1",)"
                    R"("name":"Вода","unit":"°C","scaleLow":0,"scaleHigh":150,"techLow":0,"techHigh":150,)"
                    R"("alarmLow":0,"alarmHigh":150,"kind":"analog","decimals":1,"archived":true}]})";

} // namespace

// Status 2 stands for a command line centrald cannot use; the next case expects 1 for bad
// settings.
TEST_F(CentraldTest, HelpVersionAndUsageErrors)
{
    EXPECT_EQ(runToEnd({"--help"}), 0);
    EXPECT_NE(out.find("--init-db"), std::string::npos) << out;
    EXPECT_NE(out.find("настройки"), std::string::npos) << out;
    EXPECT_EQ(runToEnd({"--version"}), 0);
    EXPECT_EQ(out.rfind("centrald ", 0), 0u) << out;
    EXPECT_EQ(runToEnd({"--frobnicate"}), 2);
    EXPECT_NE(err.find("centrald --help"), std::string::npos) << err;
    EXPECT_EQ(runToEnd({"extra"}), 2);
}

TEST_F(CentraldTest, EverySettingsProblemIsSaidBeforeAnythingStarts)
{
    // Three unusable values, and WriteConnection left out. The four names must turn up in the
    // stderr of a single run, so a check that gave up at the first problem would fail here.
    scratch.write("bad.ini", "[Settings]\nBrokerPort=x\nRawDays=0\nHttpListen=nowhere\n");
    EXPECT_EQ(runToEnd({"--settings", scratch.file("bad.ini")}), 1);
    for (const char* name : {"\"BrokerPort\"", "\"RawDays\"", "\"HttpListen\"", "\"WriteConnection\""})
        EXPECT_NE(err.find(name), std::string::npos) << name << "\n" << err;
    EXPECT_EQ(err.find("starting"), std::string::npos) << err;
    EXPECT_EQ(runToEnd({"--settings", scratch.file("missing.ini")}), 1);
    EXPECT_NE(err.find("could not open settings file"), std::string::npos) << err;
}

TEST_F(CentraldTest, StoresWhatStationsPublishAlsoWhileItWasStopped)
{
    testing_peers::BrokerOptions options;
    options.persistent = true;
    testing_peers::MosquittoBroker broker(options);
    ASSERT_TRUE(broker.start()) << broker.log();
    const std::string settings = writeSettings(broker.port());

    ASSERT_EQ(runToEnd({"--settings", settings, "--init-db"}), 0) << err;
    EXPECT_FALSE(out.empty());
    // Again: nothing left to do, and no error for it.
    ASSERT_EQ(runToEnd({"--settings", settings, "--init-db"}), 0) << err;

    NotifySocket manager(scratch.path() / "notify");
    // Both runs use the same settings file, hence the same client id, which is how the second gets
    // the messages the broker kept. The 400 ms watchdog makes WATCHDOG=1 show up soon after the
    // start.
    const auto start = [&] {
        return std::make_unique<ChildProcess>(std::vector<std::string>{CENTRALD_PATH, "--settings", settings},
            scratch.file("run.txt"), std::filesystem::path(),
            std::vector<std::string>{"NOTIFY_SOCKET=" + manager.path().string(), "WATCHDOG_USEC=400000"});
    };
    auto centrald = start();
    ASSERT_TRUE(waitFor([&] { return scratch.read("run.txt").find("ready:") != std::string::npos; }))
        << scratch.read("run.txt");
    // Ready once subscribed and connected; the worker's loop keeps the watchdog fed.
    ASSERT_TRUE(waitFor([&] { return manager.received().find("WATCHDOG=1") != std::string::npos; }))
        << manager.received();
    EXPECT_NE(manager.received().find("READY=1\n"), std::string::npos) << manager.received();
    EXPECT_NE(scratch.read("run.txt").find("libmosquitto "), std::string::npos);
    {
        TestPublisher station(broker.port());
        ASSERT_TRUE(station.publish("station/k1/meta", kMeta));
        for (int i = 0; i < 10; ++i)
            ASSERT_TRUE(station.publish("station/k1/values", valuesPayload(i)));
    }
    ASSERT_TRUE(waitFor([&] { return count("SELECT count(*) FROM slots") == "10"; }))
        << count("SELECT count(*) FROM slots") << "\n" << scratch.read("run.txt");
    ::kill(centrald->pid(), SIGTERM);
    // wait gives an empty optional on a timeout, which differs from 0, so a hang fails here just
    // as a wrong status does.
    ASSERT_EQ(centrald->wait(30s), 0) << scratch.read("run.txt");
    EXPECT_NE(manager.received().find("STOPPING=1"), std::string::npos) << manager.received();

    // Published while centrald is away: the broker keeps them in its session.
    {
        TestPublisher station(broker.port());
        for (int i = 10; i < 15; ++i)
            ASSERT_TRUE(station.publish("station/k1/values", valuesPayload(i)));
        // Expected in the log alone: the count below is 15, ten slots from the first run and five
        // from the pause.
        ASSERT_TRUE(station.publish("station/k1/values", "{not json"));
    }
    centrald = start();
    ASSERT_TRUE(waitFor([&] { return count("SELECT count(*) FROM slots") == "15"; }))
        << count("SELECT count(*) FROM slots") << "\n" << scratch.read("run.txt");
    ASSERT_TRUE(waitFor([&] { return scratch.read("run.txt").find("malformed \"values\"") != std::string::npos; }))
        << scratch.read("run.txt");
    ::kill(centrald->pid(), SIGTERM);
    EXPECT_EQ(centrald->wait(30s), 0) << scratch.read("run.txt");
}

// The database goes away while stations publish, and centrald is killed
// before it comes back: what the broker handed over is in the spool, and
// the next run stores it.
TEST_F(CentraldTest, WhatTheStoreMissedIsReplayedFromTheSpoolAfterAKill)
{
    testing_peers::BrokerOptions options;
    options.persistent = true;
    testing_peers::MosquittoBroker broker(options);
    ASSERT_TRUE(broker.start()) << broker.log();
    const std::string settings = writeSettings(broker.port());
    ASSERT_EQ(runToEnd({"--settings", settings, "--init-db"}), 0) << err;

    // The two runs log to separate files, so "replaying" in run2.txt can come from the second run
    // alone.
    auto centrald = std::make_unique<ChildProcess>(std::vector<std::string>{CENTRALD_PATH, "--settings", settings},
        scratch.file("run1.txt"));
    ASSERT_TRUE(waitFor([&] { return scratch.read("run1.txt").find("ready:") != std::string::npos; }))
        << scratch.read("run1.txt");
    cluster->stop();
    {
        TestPublisher station(broker.port());
        // No meta goes out in this case, so the eight slots have to be stored for a station that
        // has not described itself.
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(station.publish("station/k1/values", valuesPayload(i)));
    }
    // Taken from the broker and refused by the store at least once.
    ASSERT_TRUE(waitFor([&] { return scratch.read("run1.txt").find("retrying in") != std::string::npos; }))
        << scratch.read("run1.txt");
    ::kill(centrald->pid(), SIGKILL);
    // Waiting makes sure the killed process is gone before the database returns, so the first run
    // cannot store the rows itself and the second has to.
    centrald->wait(10s);
    centrald.reset();
    ASSERT_TRUE(cluster->start()) << cluster->log();

    centrald = std::make_unique<ChildProcess>(std::vector<std::string>{CENTRALD_PATH, "--settings", settings},
        scratch.file("run2.txt"));
    ASSERT_TRUE(waitFor([&] { return count("SELECT count(*) FROM slots") == "8"; }))
        << count("SELECT count(*) FROM slots") << "\n" << scratch.read("run1.txt") << scratch.read("run2.txt");
    EXPECT_NE(scratch.read("run2.txt").find("replaying"), std::string::npos) << scratch.read("run2.txt");
    ::kill(centrald->pid(), SIGTERM);
    EXPECT_EQ(centrald->wait(30s), 0) << scratch.read("run2.txt");
}

// The database goes away and comes back while centrald runs: the batch it
// could not store is retried on a new connection and goes in.
TEST_F(CentraldTest, ABatchRefusedWhileTheDatabaseIsAwayGoesInWhenItIsBack)
{
    testing_peers::MosquittoBroker broker;
    ASSERT_TRUE(broker.start()) << broker.log();
    const std::string settings = writeSettings(broker.port());
    ASSERT_EQ(runToEnd({"--settings", settings, "--init-db"}), 0) << err;
    ChildProcess centrald({CENTRALD_PATH, "--settings", settings}, scratch.file("run.txt"));
    ASSERT_TRUE(waitFor([&] { return scratch.read("run.txt").find("ready:") != std::string::npos; }))
        << scratch.read("run.txt");
    cluster->stop();
    {
        TestPublisher station(broker.port());
        ASSERT_TRUE(station.publish("station/k1/meta", kMeta));
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(station.publish("station/k1/values", valuesPayload(i)));
    }
    ASSERT_TRUE(waitFor([&] { return scratch.read("run.txt").find("retrying in") != std::string::npos; }))
        << scratch.read("run.txt");
    ASSERT_TRUE(cluster->start()) << cluster->log();
    // Twice the usual limit, since centrald first has to sit out its retry delay and connect anew.
    ASSERT_TRUE(waitFor([&] { return count("SELECT count(*) FROM slots") == "3"; }, 60s))
        << count("SELECT count(*) FROM slots") << "\n" << scratch.read("run.txt");
    ::kill(centrald.pid(), SIGTERM);
    EXPECT_EQ(centrald.wait(30s), 0) << scratch.read("run.txt");
}
