// The built orvello, run headless in a fresh copy of demo/, against a
// simulated slave on a pseudo-terminal.
#include "core/modbus/decoding.h"
#include "core/modbus/rtu_transport.h"
#include "core/polling_loop.h"
#include "core/simulated_slave.h"
#include "formats/channel_base.h"
#include "testing/headless_process.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

extern char** environ;

using testing_support::HeadlessProcess;

namespace {

// Splits on runs of whitespace, so column padding vanishes and a cell is found by its position: "1
// P101  3.2" gives three words, with P101 at index 1. A blank cell would shift those after it, so
// the checks below count on a placeholder such as "-".
std::vector<std::string> fields(const std::string& line)
{
    std::istringstream s(line);
    std::vector<std::string> out;
    for (std::string w; s >> w;)
        out.push_back(w);
    return out;
}

class HeadlessRun : public ::testing::Test {
protected:
    // A fatal assertion here makes googletest skip the test body, so no program is started without
    // a channel base. Working on a copy keeps journals, day files and settings written by a run
    // out of demo/.
    void SetUp() override
    {
        const fs::path demo = DEMO_DIR;
        ASSERT_TRUE(fs::exists(demo / "chanel.bas")) << "demo/ has no channel base";
        fs::copy(demo, dir, fs::copy_options::recursive);
        settingsFile = dir / "settings.ini";
    }

    // Replaces the whole file, so a run starts with no "Start_ON" left from before. Call it before
    // the process is started.
    void writeSettings(const std::string& port)
    {
        std::ofstream f(settingsFile);
        f << "[Settings]\nComPort=" << port << "\nBaudRate=9600\n";
    }
    std::string readSettings() const
    {
        std::ifstream f(settingsFile);
        return {std::istreambuf_iterator<char>(f), {}};
    }

    // Declared before dir, because members are initialised in order of declaration and dir takes
    // its path from scratch.
    const testing_support::ScratchDir scratch;
    const fs::path dir = scratch.path();
    fs::path settingsFile;
};

TEST_F(HeadlessRun, ValuesMoveAndASetpointReachesTheSlave)
{
    // The same base the program will load supplies the expected codes, decimals and addresses, so
    // the test names no channel of its own.
    const auto base = formats::readStationChannelBase((dir / "chanel.bas").string());
    ASSERT_TRUE(base.ok()) << base.error;
    const int setpoint = testing_support::firstSetpoint(base.channels);
    ASSERT_GE(setpoint, 0) << "demo/ has no set-point channel";
    const auto& sp = base.channels[static_cast<std::size_t>(setpoint)];

    // Made before the process, so the port exists when it is opened, and destroyed after it, since
    // locals go in reverse order.
    core::testing::SimulatedSlave slave;
    writeSettings(slave.devicePath());
    // The limit of 30 s only ends a run that "quit" fails to stop: the sleeps and waits below come
    // to about 14 s at most, apart from the status queries.
    HeadlessProcess orvello(ORVELLO_PATH, dir, {"--headless", "--settings", settingsFile.string(), "--for", "30"});

    std::this_thread::sleep_for(2500ms);
    const auto first = orvello.status();
    std::this_thread::sleep_for(2000ms);
    const auto second = orvello.status();
    ASSERT_EQ(first.size(), base.channels.size());
    ASSERT_EQ(second.size(), base.channels.size());
    // One changed value is enough, because a measured channel may well hold steady between two
    // looks.
    int moved = 0;
    for (std::size_t i = 0; i < base.channels.size(); ++i) {
        const auto a = fields(first[i]);
        const auto b = fields(second[i]);
        // Fatal, because the code and value columns are indexed next.
        ASSERT_GE(a.size(), 6u) << first[i];
        EXPECT_EQ(a[1], base.channels[i].code.empty() ? "-" : base.channels[i].code);
        if (base.channels[i].measured != 0) {
            EXPECT_NE(a[2], "нет") << first[i];
            moved += a[2] != b[2];
        }
    }
    EXPECT_GT(moved, 0) << "no measured value changed in 2 s";

    orvello.send("set " + sp.code + " 12.5");
    // Fatal, since requests()[0] does not exist until a request has come.
    ASSERT_TRUE(slave.waitForRequests(1, 3s));
    // The expected frame is built from the channel's own decimals, device and register, and the
    // bytes sent are compared whole with it.
    const auto n = core::setpointInteger(12.5, sp.decimals);
    EXPECT_EQ(slave.requests()[0],
        core::writeRegisterRequest(static_cast<std::uint8_t>(sp.deviceAddress),
            static_cast<std::uint16_t>(sp.registerAddress), static_cast<std::uint16_t>(n)));
    std::this_thread::sleep_for(300ms);
    const auto after = orvello.status();
    ASSERT_GT(after.size(), static_cast<std::size_t>(setpoint));
    EXPECT_EQ(fields(after[static_cast<std::size_t>(setpoint)])[4], "-") << "written back to done";

    orvello.send("quit");
    EXPECT_EQ(orvello.wait(6s), 0);
    EXPECT_EQ(orvello.errors(), "");
    // writeSettings() wrote no such key, so the program itself must have set it, and quitting must
    // not have cleared it.
    EXPECT_NE(readSettings().find("Start_ON=1"), std::string::npos) << readSettings();
}

TEST_F(HeadlessRun, AnUnopenablePortHoldsNoPartOfAcquisitionAndAckIsJournalled)
{
    writeSettings((dir / "no-such-tty").string());
    HeadlessProcess orvello(ORVELLO_PATH, dir, {"--headless", "--settings", settingsFile.string(), "--for", "30"});
    const auto began = std::chrono::steady_clock::now();
    // Values and day-file slots come at once, with nobody to acknowledge the message.
    std::uint64_t slots = 0;
    bool valued = false;
    // Leaves as soon as both conditions hold, or after about 10 s; the two expectations after the
    // loop then tell which one failed.
    while (std::chrono::steady_clock::now() - began < 10s && (slots < 2 || !valued)) {
        std::this_thread::sleep_for(200ms);
        for (const auto& l : orvello.summary())
            if (l.rfind("# Архив: записано срезов ", 0) == 0)
                slots = std::stoull(l.substr(std::string("# Архив: записано срезов ").size()));
        // Judged anew on each pass, so the last look counts. An empty table makes at() throw,
        // which googletest reports as a failure.
        valued = fields(orvello.status().at(0)).at(2) != "нет";
    }
    EXPECT_GE(slots, 2u);
    EXPECT_TRUE(valued);
    std::printf("acquiring %lld ms after the start\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - began).count()));

    // The demo's alarms come at once; "ack" acknowledges them with one journal line.
    auto journal = [&] {
        // Opened afresh on each call, because the program is still adding lines. The content is
        // handled as bytes, which need not be valid UTF-8.
        std::ifstream f(dir / "alarm.LOG", std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(f), {}};
    };
    // The 15 s run from the same start as the loop above, so even if that one used its full 10 s,
    // about 5 s remain here.
    while (journal().find(";;") == std::string::npos && std::chrono::steady_clock::now() - began < 15s)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(journal().find(";;"), std::string::npos) << "no alarm in the demo";
    orvello.send("ack");
    orvello.send("quit");
    EXPECT_EQ(orvello.wait(6s), 0);
    EXPECT_NE(orvello.errors().find("небыл открыт  на скорости 9600"), std::string::npos);
    // "; квитирование" in code page 1251, after the alarm lines.
    const std::string log = journal();
    const auto ack = log.find("; \xEA\xE2\xE8\xF2\xE8\xF0\xEE\xE2\xE0\xED\xE8\xE5\r\n");
    // Must be fatal: npos is the largest size_t, so the comparison below would pass if the line
    // were absent.
    ASSERT_NE(ack, std::string::npos) << log;
    EXPECT_LT(log.find(";;"), ack);
}

TEST_F(HeadlessRun, EndOfInputIsNoQuitAndForEndsTheRun)
{
    writeSettings("");
    HeadlessProcess orvello(ORVELLO_PATH, dir, {"--headless", "--settings", settingsFile.string(), "--for", "1.5"});
    // The program now reads end of file from its standard input. Taking that for "quit" would end
    // it almost at once and fail the lower time bound below.
    orvello.closeInput();
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(orvello.wait(8s), 0);
    // The clock was started after the process was, so the bound is 1 s and not the full 1.5 s.
    EXPECT_GE(std::chrono::steady_clock::now() - began, 1s);
    EXPECT_NE(orvello.errors().find("Ошибка!!! небыл открыт  на скорости 9600"), std::string::npos);
}

TEST_F(HeadlessRun, OnATerminalTheLiveTableKeepsTheLineBeingTyped)
{
    writeSettings("");
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Input, output and errors all go to the slave end, so the program finds a terminal on each.
    // The actions run in the order added, so the copies are made before the originals are closed.
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_adddup2(&fa, slave, fd);
    posix_spawn_file_actions_addclose(&fa, master);
    posix_spawn_file_actions_addclose(&fa, slave);
    // The directory changes before the program is executed, so a relative ORVELLO_PATH would be
    // looked up from dir.
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    std::string path = ORVELLO_PATH, headless = "--headless", settings = "--settings", file = settingsFile.string(),
                forOption = "--for", seconds = "20";
    char* argv[] = {path.data(), headless.data(), settings.data(), file.data(), forOption.data(), seconds.data(), nullptr};
    // A terminal that takes escape codes, whatever the one the tests run in.
    std::vector<std::string> env{"TERM=xterm"};
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with("TERM="))
            env.emplace_back(*e);
    // Filled only once env is complete: a later push_back could move the strings and leave these
    // pointers dangling.
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, ORVELLO_PATH, &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);

    // What the terminal shows, until `until` appears in it or the time is up.
    std::string screen;
    // With an empty `until` it reads for the whole limit. Text already on the screen returns at
    // once, before any poll.
    auto collect = [&](std::chrono::milliseconds limit, const std::string& until) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
            if (!until.empty() && screen.find(until) != std::string::npos)
                return;
            pollfd p{master, POLLIN, 0};
            // Rounded up, because 0.4 ms left would otherwise become a zero timeout and the loop
            // would spin until the end.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
            if (::poll(&p, 1, static_cast<int>(ms)) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0)
                return;
            screen.append(buf, static_cast<std::size_t>(n));
        }
    };
    collect(5s, "P101");
    ASSERT_NE(screen.find("  №  код"), std::string::npos) << screen;

    ASSERT_EQ(::write(master, "set 9", 5), 5);
    // Dropping the earlier output makes sure that the redraw found below came after the typing.
    screen.clear();
    collect(1500ms, "");
    // The last cursor-home sequence marks the start of the newest redraw; the two searches begin
    // there, so older text cannot satisfy them.
    const auto redraw = screen.rfind("\x1b[H");
    ASSERT_NE(redraw, std::string::npos) << "no redraw within 1.5 s";
    EXPECT_NE(screen.find("P101", redraw), std::string::npos);
    EXPECT_NE(screen.find("> set 9", redraw), std::string::npos) << "the typed text was wiped";

    // Ctrl-U drops what was typed; quit ends the run.
    ASSERT_EQ(::write(master, "\x15quit\n", 6), 6);
    int status = -1;
    const auto end = std::chrono::steady_clock::now() + 8s;
    while (std::chrono::steady_clock::now() < end && waitpid(pid, &status, WNOHANG) != pid) {
        collect(20ms, ""); // keep the terminal's output flowing
        // Keeps -1 as the mark of a child not yet reaped; the pass that reaps it leaves the loop
        // before reaching this line.
        status = -1;
    }
    // Killed and reaped, so no process outlives the test. The -1 then fails the check below, as
    // its low seven bits are not zero and WIFEXITED is false.
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    termios t{};
    // The modes belong to the terminal and not to the process, so they can still be read through
    // the test's own slave descriptor after the child has gone.
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_TRUE((t.c_lflag & ICANON) && (t.c_lflag & ECHO)) << "the terminal was left without line editing";
    ::close(master);
    ::close(slave);
}

TEST_F(HeadlessRun, UnknownOptionExitsWithTwo)
{
    HeadlessProcess orvello(ORVELLO_PATH, dir, {"--headless", "--frobnicate"});
    EXPECT_EQ(orvello.wait(5s), 2);
}

} // namespace
