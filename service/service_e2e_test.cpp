// orvellod, the station as a service, run in a fresh copy of demo/: against a
// simulated slave on a pseudo-terminal with Start and Stop toggled, with a
// reader of its output that stalls, and under a file-size limit.
#include "core/modbus/decoding.h"
#include "core/modbus/rtu_transport.h"
#include "core/polling_loop.h"
#include "core/simulated_slave.h"
#include "formats/channel_base.h"
#include "formats/cp1251.h"
#include "formats/day_file.h"
#include "journal/alarm_thread.h"
#include "platform/memory_settings.h"
#include "service/headless_loop.h"
#include "testing/child_process.h"
#include "testing/headless_process.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

using namespace std::chrono_literals;
using testing_support::HeadlessProcess;
namespace fs = std::filesystem;

namespace {

class ServiceRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A child that ended early must not end the test that writes to it.
        std::signal(SIGPIPE, SIG_IGN);
        fs::copy(DEMO_DIR, dir, fs::copy_options::recursive);
        settingsFile = dir / "settings.ini";
        writeSettings("");
    }

    void writeSettings(const std::string& port)
    {
        std::ofstream f(settingsFile);
        f << "[Settings]\nComPort=" << port << "\nBaudRate=9600\n";
    }
    std::vector<std::string> args(const std::string& forSeconds) const
    {
        return {"--settings=" + settingsFile.string(), "--for", forSeconds};
    }
    // Standard error so far, gathered over calls.
    const std::string& errors(HeadlessProcess& p)
    {
        m_errors += p.errors();
        return m_errors;
    }
    // Waits until standard error holds text.
    bool waitForError(HeadlessProcess& p, const std::string& text, std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (errors(p).find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    const testing_support::ScratchDir scratch;
    const fs::path dir = scratch.path();
    fs::path settingsFile;

private:
    std::string m_errors;
};

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::tm localNow()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

// Nobody reads standard output: the answers to many "status" commands fill
// the pipe, and still SIGTERM and the end of --for end the run at once.
TEST_F(ServiceRun, StalledOutputHoldsUpNeitherSigtermNorTheEndOfTheRun)
{
    const struct {
        const char* what;
        bool sigterm;
        const char* forSeconds;
    } cases[] = {{"SIGTERM", true, "600"}, {"--for", false, "3"}};
    for (const auto& c : cases) {
        HeadlessProcess service(ORVELLOD_PATH, dir, args(c.forSeconds));
        std::string flood;
        for (int i = 0; i < 400; ++i)
            flood += "status\n";
        service.send(flood.substr(0, flood.size() - 1));
        std::this_thread::sleep_for(2s);
        if (c.sigterm)
            ::kill(service.pid(), SIGTERM);
        EXPECT_EQ(service.wait(12s), 0) << c.what;
        EXPECT_NE(errors(service).find("пропущено строк"), std::string::npos) << c.what;
    }
}

// A file-size limit lets no day file be made: the service says so once, goes
// on, leaves no file cut short, and once the limit is lifted makes today's
// and tomorrow's files, says so once and drops the error from "status".
TEST_F(ServiceRun, AFileSizeLimitIsTreatedAsAFullDisk)
{
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = 200000; // well below a day file with a period of 1 s
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    HeadlessProcess service(ORVELLOD_PATH, dir, args("60"));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);

    const std::tm now = localNow();
    const fs::path today = dir / formats::dayFileName(now.tm_mday, now.tm_mon + 1);
    const fs::path tomorrow = dir / formats::nextDayFileName(now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
    ASSERT_TRUE(waitForError(service, "Архив: запись в файлы не идёт", 10s)) << errors(service);
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(service.wait(0ms), -1) << "the service ended";
    // Each new try makes the file under its name and removes it when a write
    // fails, so a look may fall on a file being made; one left stays for good.
    const auto settled = std::chrono::steady_clock::now() + 10s;
    while ((fs::exists(today) || fs::exists(tomorrow)) && std::chrono::steady_clock::now() < settled)
        std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(today)) << "a day file cut short was left";
    EXPECT_FALSE(fs::exists(tomorrow)) << "a day file cut short was left";
    EXPECT_EQ(count(errors(service), "Архив: запись в файлы не идёт"), 1u) << errors(service);

    ASSERT_EQ(::prlimit(service.pid(), RLIMIT_FSIZE, &saved, nullptr), 0);
    EXPECT_TRUE(waitForError(service, "Архив: запись в файлы снова идёт", 10s)) << errors(service);
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (!fs::exists(tomorrow) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(fs::exists(today));
    EXPECT_TRUE(fs::exists(tomorrow));
    std::this_thread::sleep_for(1s);
    service.send("status");
    service.send("quit");
    EXPECT_EQ(service.wait(10s), 0);
    EXPECT_EQ(count(errors(service), "Архив: запись в файлы не идёт"), 1u) << errors(service);
    EXPECT_EQ(count(errors(service), "Архив: запись в файлы снова идёт"), 1u) << errors(service);
    const std::string out = service.output();
    EXPECT_NE(out.find("# Архив: записано срезов"), std::string::npos) << out;
    EXPECT_EQ(out.find("слишком велик"), std::string::npos) << "the old error still in the status:\n" << out;
}

// The whole service against a slave that answers set-points, with Start and
// Stop toggled and "status" asked, for SERVICE_RUN_SECONDS; the sanitizer
// builds run it for 20 s and fail it on any report.
TEST_F(ServiceRun, SetpointsAnsweredWithStartAndStopToggled)
{
    const auto base = formats::readStationChannelBase((dir / "chanel.bas").string());
    ASSERT_TRUE(base.ok()) << base.error;
    const int setpoint = testing_support::firstSetpoint(base.channels);
    ASSERT_GE(setpoint, 0) << "demo/ has no set-point channel";
    const auto& sp = base.channels[static_cast<std::size_t>(setpoint)];

    core::testing::SimulatedSlave slave;
    writeSettings(slave.devicePath());
    HeadlessProcess service(ORVELLOD_PATH, dir, args("600"));
    // A loaded machine may start the service and each run late: the toggling
    // goes on until set-points have been written between, for a while at most.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(SERVICE_RUN_SECONDS);
    const auto latest = end + 60s;
    bool running = true;
    for (int k = 1; std::chrono::steady_clock::now() < end
         || (slave.requests().size() < 2 && std::chrono::steady_clock::now() < latest);
         ++k) {
        service.send("set " + sp.code + " " + std::to_string(k % 50));
        // Stopped for a moment every few seconds, so that set-points are written between.
        if (k % 6 == 0 || !running) {
            service.send(running ? "stop" : "start");
            running = !running;
        }
        if (k % 5 == 0) {
            EXPECT_EQ(service.status().size(), base.channels.size());
        }
        std::this_thread::sleep_for(400ms);
    }
    if (!running)
        service.send("start");
    const std::size_t before = slave.requests().size();
    service.send("set " + sp.code + " 12.5");
    ASSERT_TRUE(slave.waitForRequests(before + 1, 20s)) << errors(service);
    const auto n = core::setpointInteger(12.5, sp.decimals);
    const auto last = core::writeRegisterRequest(static_cast<std::uint8_t>(sp.deviceAddress),
        static_cast<std::uint16_t>(sp.registerAddress), static_cast<std::uint16_t>(n));
    const auto end2 = std::chrono::steady_clock::now() + 20s;
    while (slave.requests().back() != last && std::chrono::steady_clock::now() < end2)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(slave.requests().back(), last);
    EXPECT_GE(before, 2u) << "set-points written while toggling";
    service.send("quit");
    EXPECT_EQ(service.wait(20s), 0) << errors(service);
    for (const char* report : {"Sanitizer", "runtime error", "WARNING:"})
        EXPECT_EQ(errors(service).find(report), std::string::npos) << errors(service);
}

std::string fileText(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::set<std::string> names(const fs::path& dir)
{
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert(e.path().filename().string());
    return out;
}

// Nothing to acquire: the service says why on one line and ends with
// EX_CONFIG, making no day file, no journal and no publisher state, even
// with "Start_ON" set and a broker configured.
TEST(ServiceStart, WithoutAChannelItExitsWithAConfigurationErrorAndMakesNothing)
{
    const struct {
        const char* what;
        std::optional<std::string> base;
    } cases[] = {{"no chanel.bas", std::nullopt}, {"an empty chanel.bas", ""}};
    for (const auto& c : cases) {
        const testing_support::ScratchDir work, elsewhere;
        const fs::path settings = elsewhere.path() / "settings.ini";
        std::ofstream(settings) << "[Settings]\nStart_ON=1\nMqttHost=127.0.0.1\nMqttPort=1\n";
        if (c.base)
            std::ofstream(work.path() / "chanel.bas") << *c.base;
        const std::set<std::string> before = names(work.path());
        HeadlessProcess service(ORVELLOD_PATH, work.path(), {"--settings=" + settings.string(), "--for=5"});
        EXPECT_EQ(service.wait(15s), 78) << c.what;
        const std::string err = service.errors();
        EXPECT_EQ(count(err, "\n"), 1u) << c.what << ": " << err;
        EXPECT_NE(err.find("опрашивать нечего"), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(names(work.path()), before) << c.what;
    }
}

// With standard error on the journal's stream the lines carry their priority;
// on anything else (no JOURNAL_STREAM, or one naming another file) they do not.
TEST(ServiceStart, LinesCarryPrioritiesOnlyWhenStandardErrorIsTheJournal)
{
    const testing_support::ScratchDir work;
    const fs::path other = work.path() / "other.txt";
    std::ofstream(other).flush();
    auto devIno = [](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    };
    enum class Stream { Own, None, Other };
    const struct {
        const char* what;
        Stream stream;
        const char* starts;
    } cases[] = {{"journal", Stream::Own, "<3>orvello: "}, {"no journal", Stream::None, "orvello: "},
        {"another stream", Stream::Other, "orvello: "}};
    const fs::path empty = work.path() / "empty";
    fs::create_directory(empty);
    for (const auto& c : cases) {
        const fs::path errFile = work.path() / (std::string(c.what) + ".txt");
        std::ofstream(errFile).flush();
        std::vector<std::string> env;
        if (c.stream != Stream::None)
            env.push_back("JOURNAL_STREAM=" + devIno(c.stream == Stream::Own ? errFile : other));
        testing_support::ChildProcess service(
            {ORVELLOD_PATH, "--settings=" + (work.path() / "s.ini").string(), "--for=5"}, errFile, empty, env);
        EXPECT_EQ(service.wait(15s), 78) << c.what;
        const std::string err = fileText(errFile);
        EXPECT_EQ(err.rfind(c.starts, 0), 0u) << c.what << ": " << err;
        EXPECT_EQ(err.find("<", 1), std::string::npos) << c.what << ": " << err;
    }
}

// SIGHUP, SIGTERM and SIGINT stop a running station cleanly: exit 0 and the
// operator's stop line in "alarm.LOG", once, also after a "stop" command.
TEST_F(ServiceRun, StopSignalsStopCleanlyAndJournalTheStopOnce)
{
    const std::string stopLine = formats::utf8ToCp1251(journal::kOperatorStopMessage).bytes;
    ASSERT_FALSE(stopLine.empty());
    const struct {
        const char* what;
        int sig;
        bool stopFirst;
    } cases[] = {{"SIGHUP", SIGHUP, false}, {"SIGTERM", SIGTERM, false}, {"SIGINT", SIGINT, false},
        {"stop, then SIGTERM", SIGTERM, true}};
    for (const auto& c : cases) {
        fs::remove(dir / "alarm.LOG");
        HeadlessProcess service(ORVELLOD_PATH, dir, args("600"));
        ASSERT_TRUE(testing_support::eventually([&] { return fs::exists(dir / "alarm.LOG"); }, 20s)) << c.what;
        if (c.stopFirst) {
            service.send("stop");
            ASSERT_TRUE(testing_support::eventually(
                [&] { return fileText(dir / "alarm.LOG").find(stopLine) != std::string::npos; }, 20s));
        }
        ::kill(service.pid(), c.sig);
        EXPECT_EQ(service.wait(15s), 0) << c.what << ": " << errors(service);
        EXPECT_EQ(count(fileText(dir / "alarm.LOG"), stopLine), 1u) << c.what;
    }
}

// Once started, the station's process is not dumpable: no core image holds
// the broker's password. Run in a child of the test, which asks the kernel.
TEST_F(ServiceRun, TheStartedStationCannotBeDumped)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        for (const int fd : {0, 1, 2})
            ::dup2(null, fd);
        if (::chdir(dir.c_str()) != 0)
            ::_exit(90);
        platform::MemorySettings settings;
        service::CommandLine options;
        options.forSeconds = 1;
        const int status = service::runHeadless(options, settings);
        ::_exit(status != 0 ? 91 : ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 92);
    }
    int ws = 0;
    ASSERT_EQ(::waitpid(child, &ws, 0), child);
    ASSERT_TRUE(WIFEXITED(ws));
    EXPECT_EQ(WEXITSTATUS(ws), 0) << "91: the run failed, 92: still dumpable";
}

TEST_F(ServiceRun, OptionsAsOrvelloHeadlessTakesThem)
{
    HeadlessProcess version(ORVELLOD_PATH, dir, {"--version"});
    EXPECT_EQ(version.wait(10s), 0);
    EXPECT_EQ(version.output().rfind("orvellod ", 0), 0u);
    HeadlessProcess bogus(ORVELLOD_PATH, dir, {"--for=1", "--bogus"});
    EXPECT_EQ(bogus.wait(10s), 2);
    HeadlessProcess run(ORVELLOD_PATH, dir, {"--settings", settingsFile.string(), "--for=1", "--"});
    EXPECT_EQ(run.wait(15s), 0);
}

} // namespace
