// centrald's settings: defaults, each refused value naming its setting, and
// every problem of a file reported at once.
#include "central/central_config.h"

#include "platform/memory_settings.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

using namespace central;

namespace {

// Never opened by these tests: only its parent directory counts, as the place where a relative
// spool goes.
const std::filesystem::path kFile = "/etc/station-central/centrald.ini";

// The two connection strings every config needs, and values.
const platform::MemorySettings& settingsOf(const std::map<std::string, std::string>& values)
{
    // Owns the settings behind the returned reference. The next call destroys them, so a result
    // must be used up before settingsOf is called again.
    static std::unique_ptr<platform::MemorySettings> last;
    last = std::make_unique<platform::MemorySettings>();
    platform::MemorySettings& s = *last;
    s.writeString("WriteConnection", "host=/run/postgresql dbname=central user=central_ingest");
    s.writeString("ReadConnection", "host=/run/postgresql dbname=central user=central_web");
    // Written after the two defaults, so a case can replace a connection string, even with an
    // empty one, to provoke its error.
    for (const auto& [k, v] : values)
        s.writeString(k, v);
    return s;
}

// Puts each error on its own line, so that a failed expectation shows the whole list and not just
// its size.
std::string joined(const std::vector<std::string>& lines)
{
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

} // namespace

// With only the two connection strings given, the other fields must come from the record's initial
// values or be derived from the file's path and WriteConnection.
TEST(CentralConfig, DefaultsBesideTheSettingsFile)
{
    const ConfigRead r = readCentralConfig(settingsOf({}), kFile);
    ASSERT_TRUE(r.errors.empty()) << joined(r.errors);
    const CentralConfig& c = r.config;
    EXPECT_EQ(c.brokerHost, "127.0.0.1");
    EXPECT_EQ(c.brokerPort, 1883);
    EXPECT_FALSE(c.brokerTls);
    EXPECT_EQ(c.clientId, "centrald");
    EXPECT_EQ(c.httpHost, "127.0.0.1");
    EXPECT_EQ(c.httpPort, 8080);
    EXPECT_EQ(c.rawDays, 14);
    EXPECT_EQ(c.compactDays, 3650);
    EXPECT_EQ(c.staleSeconds, 30);
    EXPECT_EQ(c.backlogSlots, 100000);
    EXPECT_EQ(c.spoolDir, std::filesystem::path("/etc/station-central/spool"));
    EXPECT_EQ(c.wwwDir, "/usr/share/station-central/www");
    EXPECT_EQ(c.websocketUrl, "");
    // The superuser's login for --init-db: the writer's string as postgres.
    EXPECT_EQ(c.initConnection, "host=/run/postgresql dbname=central user=central_ingest user=postgres");
}

TEST(CentralConfig, GoodValuesAreTaken)
{
    // The certificate and password files must really exist, since the reader asks the system
    // whether it can read them. Their contents are not looked at, so any text will do.
    const testing_support::ScratchDir scratch("centrald-config");
    scratch.write("ca.pem", "a certificate");
    scratch.write("pw", "s3cret\n");
    // Several values sit on a boundary: RawDays and CompactDays are equal, which is still allowed,
    // and [::1] is loopback, so neither UsersFile nor a certificate is asked for. The
    // InitConnection given here must come back unchanged, with no user appended.
    const ConfigRead r = readCentralConfig(settingsOf({{"BrokerHost", "broker.local"}, {"BrokerPort", "8883"},
        {"BrokerTls", "1"}, {"BrokerCaFile", scratch.file("ca.pem")}, {"BrokerUser", "centre"},
        {"BrokerPasswordFile", scratch.file("pw")}, {"HttpListen", "[::1]:9000"}, {"RawDays", "7"}, {"CompactDays", "7"},
        {"SpoolDir", "/var/spool/centrald"}, {"BacklogSlots", "5"}, {"WebsocketUrl", "wss://broker/mqtt"},
        {"InitConnection", "postgresql://postgres@localhost/central"}}), kFile);
    ASSERT_TRUE(r.errors.empty()) << joined(r.errors);
    EXPECT_EQ(r.config.brokerPort, 8883);
    EXPECT_TRUE(r.config.brokerTls);
    EXPECT_EQ(r.config.httpHost, "::1");
    EXPECT_EQ(r.config.httpPort, 9000);
    EXPECT_EQ(r.config.rawDays, 7);
    EXPECT_EQ(r.config.backlogSlots, 5);
    EXPECT_EQ(r.config.spoolDir, std::filesystem::path("/var/spool/centrald"));
    EXPECT_EQ(r.config.initConnection, "postgresql://postgres@localhost/central");
}

// Each case breaks one rule on top of otherwise good settings. Where a rule joins two settings,
// the case sets what is needed to get past the earlier checks, such as BrokerTls 1 before a CA
// file that does not exist.
TEST(CentralConfig, EachBadValueIsNamed)
{
    struct Case {
        std::map<std::string, std::string> values;
        const char* message; // a part of the one error
    };
    // /etc/passwd stands for a file that exists and can be read, so that only the rule under test
    // fails; the reader checks access to it and never parses it.
    const std::vector<Case> cases = {
        {{{"BrokerPort", "0"}}, "invalid value for \"BrokerPort\": \"0\""},
        {{{"BrokerPort", "65536"}}, "invalid value for \"BrokerPort\""},
        {{{"BrokerPort", "18 83"}}, "invalid value for \"BrokerPort\""},
        {{{"BrokerPort", "1883x"}}, "invalid value for \"BrokerPort\""},
        {{{"BrokerPort", ""}}, "invalid value for \"BrokerPort\""},
        {{{"BrokerTls", "2"}}, "invalid value for \"BrokerTls\""},
        {{{"BrokerTls", "1"}}, "\"BrokerTls\" is 1, but \"BrokerCaFile\" is not given"},
        {{{"BrokerCaFile", "/etc/passwd"}}, "\"BrokerCaFile\" is given, but \"BrokerTls\" is 0"},
        {{{"BrokerTls", "1"}, {"BrokerCaFile", "/nonexistent/ca.pem"}},
            "could not read \"/nonexistent/ca.pem\" (\"BrokerCaFile\"): No such file or directory"},
        {{{"BrokerPasswordFile", "/etc/passwd"}}, "\"BrokerPasswordFile\" is given, but \"BrokerUser\" is not"},
        {{{"BrokerUser", "centre"}, {"BrokerPasswordFile", "/nonexistent/pw"}},
            "could not read \"/nonexistent/pw\" (\"BrokerPasswordFile\")"},
        {{{"BrokerHost", ""}}, "\"BrokerHost\" is empty"},
        {{{"ClientId", ""}}, "invalid value for \"ClientId\""},
        {{{"ClientId", "centre/1"}}, "invalid value for \"ClientId\""},
        {{{"WriteConnection", ""}}, "missing \"WriteConnection\""},
        {{{"ReadConnection", "host=/run/postgresql password=x"}}, "\"ReadConnection\" must not hold a password"},
        {{{"WriteConnection", "host = x dbname"}}, "invalid value for \"WriteConnection\""},
        {{{"InitConnection", "nonsense=1"}}, "invalid value for \"InitConnection\""},
        {{{"HttpListen", "8080"}}, "invalid value for \"HttpListen\""},
        {{{"HttpListen", "127.0.0.1:"}}, "invalid value for \"HttpListen\""},
        {{{"HttpListen", "::1:8080"}}, "invalid value for \"HttpListen\""},
        {{{"HttpListen", "127.0.0.1:70000"}}, "invalid value for \"HttpListen\""},
        {{{"RawDays", "0"}}, "invalid value for \"RawDays\""},
        {{{"RawDays", "30"}, {"CompactDays", "20"}}, "\"CompactDays\" (20) is less than \"RawDays\" (30)"},
        {{{"StaleSeconds", "-5"}}, "invalid value for \"StaleSeconds\""},
        {{{"BacklogSlots", "0"}}, "invalid value for \"BacklogSlots\""},
        {{{"BacklogSlots", "99999999999999999999"}}, "invalid value for \"BacklogSlots\""},
        {{{"SpoolDir", ""}}, "\"SpoolDir\" is empty"},
        {{{"WwwDir", ""}}, "\"WwwDir\" is empty"},
        {{{"WebsocketUrl", "http://broker/mqtt"}}, "invalid value for \"WebsocketUrl\""},
        {{{"SiteTopic", "centre/bridge/#"}}, "invalid value for \"SiteTopic\": \"centre/bridge/#\" (no \"#\")"},
        {{{"SiteTopic", "centre/bridge/state"}}, "invalid value for \"SiteTopic\""},
        // Logins and HTTPS: an open API or passwords in clear only on loopback.
        {{{"HttpListen", "0.0.0.0:8080"}}, "\"UsersFile\" is not given"},
        {{{"HttpListen", "127.1.2.3.4:8080"}}, "\"UsersFile\" is not given"},
        {{{"HttpListen", "10.0.0.1:8080"}, {"UsersFile", "/etc/passwd"}}, "\"TlsCertFile\" is not given"},
        {{{"TlsCertFile", "/etc/passwd"}}, "\"TlsCertFile\" is given, but \"TlsKeyFile\" is not"},
        {{{"TlsKeyFile", "/etc/passwd"}}, "\"TlsKeyFile\" is given, but \"TlsCertFile\" is not"},
        {{{"UsersFile", "/nonexistent/users"}}, "could not read \"/nonexistent/users\" (\"UsersFile\")"},
    };
    for (const Case& c : cases) {
        const ConfigRead r = readCentralConfig(settingsOf(c.values), kFile);
        SCOPED_TRACE(c.message);
        // Exactly one error also proves that a refused value sets off no second complaint: an
        // empty WriteConnection must not make the derived InitConnection fail too. ASSERT leaves
        // the test at the first case that breaks this, so later cases are not run then.
        ASSERT_EQ(r.errors.size(), 1u) << joined(r.errors);
        EXPECT_NE(r.errors[0].find(c.message), std::string::npos) << r.errors[0];
    }
}

// The function decides whether an API without logins may be served, so the refused hosts matter as
// much as the accepted ones.
TEST(CentralConfig, LoopbackHosts)
{
    for (const char* h : {"127.0.0.1", "127.255.0.9", "::1", "localhost"})
        EXPECT_TRUE(central::isLoopbackHost(h)) << h;
    for (const char* h : {"0.0.0.0", "128.0.0.1", "127.0.0.256", "127.0.0.1x", "::", "192.168.1.1", ""})
        EXPECT_FALSE(central::isLoopbackHost(h)) << h;
}

TEST(CentralConfig, EveryProblemIsReportedAtOnce)
{
    // Built directly and not by settingsOf, because the two connection strings have to be missing
    // here.
    platform::MemorySettings s;
    s.writeString("BrokerPort", "x");
    s.writeString("RawDays", "-1");
    s.writeString("HttpListen", "nowhere");
    const ConfigRead r = readCentralConfig(s, kFile);
    const std::string all = joined(r.errors);
    // Three refused values and two missing connection strings make five. InitConnection adds none,
    // as it is derived and stays empty, and "nowhere" leaves the loopback default as host, so the
    // login rule keeps quiet.
    EXPECT_EQ(r.errors.size(), 5u) << all;
    for (const char* name : {"\"BrokerPort\"", "\"RawDays\"", "\"HttpListen\"", "\"WriteConnection\"", "\"ReadConnection\""})
        EXPECT_NE(all.find(name), std::string::npos) << name << "\n" << all;
}

TEST(CentralConfig, ARelativeSpoolIsBesideTheSettings)
{
    // "/srv/centre/conf" joined with "../var/spool" folds to "/srv/centre/var/spool", so the
    // result does not depend on the directory the test runs in.
    const ConfigRead r = readCentralConfig(settingsOf({{"SpoolDir", "../var/spool"}}), "/srv/centre/conf/centrald.ini");
    ASSERT_TRUE(r.errors.empty()) << joined(r.errors);
    EXPECT_EQ(r.config.spoolDir, std::filesystem::path("/srv/centre/var/spool"));
}
