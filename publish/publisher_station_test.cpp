// The built orvellod, run in a copy of demo/ with a broker to publish
// to: the will when the station is killed, and the password in no output.
#include "testing/mosquitto_broker.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

using namespace std::chrono_literals;
using testing_peers::Message;
using testing_peers::MosquittoBroker;
using testing_peers::MqttSubscriber;
namespace fs = std::filesystem;

// POSIX leaves this declaration to the program; posix_spawn gets it so that the station inherits
// the test's environment.
extern char** environ;

namespace {

const std::string kPassword = "e2e-Secret-Word-42";

// A file that cannot be opened reads as an empty string, so out.txt can be polled before the
// station has created it.
std::string fileBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool lastStateIs(const std::vector<Message>& m, const std::string& state)
{
    return !m.empty() && m.back().payload == state;
}

} // namespace

// Both subscribers listen before the station starts, so they see its first messages. Once running,
// the station is asked for its status over a pipe, then killed, and its output is searched after
// it has ended.
TEST(MqttStation, KilledStationIsOfflineWithinTwoSecondsAndThePasswordIsNowhere)
{
    MosquittoBroker broker({.user = "plant", .password = kPassword});
    ASSERT_TRUE(broker.start());
    MqttSubscriber sub(broker.port(), "station/e2e/state", {"plant", kPassword, "", ""});
    ASSERT_TRUE(sub.ready());
    MqttSubscriber live(broker.port(), "station/e2e/live", {"plant", kPassword, "", ""});
    ASSERT_TRUE(live.ready());

    const testing_support::ScratchDir scratch;
    const fs::path dir = scratch.path();
    for (const char* f : {"chanel.bas", "display.dat", "orvello.ini"})
        fs::copy_file(fs::path(DEMO_DIR) / f, dir / f);
    std::ofstream(dir / "mqtt.password") << kPassword << "\n";
    // Appending keeps the demo's own settings. Only the path of the password file goes in, which
    // is why orvello.ini can be searched for the password too.
    std::ofstream(dir / "orvello.ini", std::ios::app)
        << "MqttHost=127.0.0.1\nMqttPort=" << broker.port() << "\nMqttStation=e2e\nMqttUser=plant\nMqttPasswordFile="
        << (dir / "mqtt.password").string() << "\n";

    int in[2];
    ASSERT_EQ(::pipe(in), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child carries these actions out in the order they were added: stdin is duplicated before
    // the pipe's descriptors close, and the output files open before the directory changes.
    // Without closing in[1], the station would hold its own stdin open and never see its end.
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_addclose(&fa, in[0]);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addopen(&fa, 1, (dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (dir / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    std::vector<std::string> args{ORVELLOD_PATH, "--settings", (dir / "orvello.ini").string()};
    // These pointers lead into the strings of args, which must stay unchanged until the spawn; the
    // null pointer ends the list.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, ORVELLOD_PATH, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);

    EXPECT_TRUE(sub.waitFor([](const auto& m) { return lastStateIs(m, "online"); }, 20s)) << fileBytes(dir / "err.txt");
    // The program wires its polling to the live topic: every demo channel, archived or not.
    // (Checked without ending the test: the station must still be killed.)
    EXPECT_TRUE(live.waitFor([](const auto& m) { return !m.empty(); }, 20s));
    // A failed EXPECT above runs on to here, and front() of an empty vector is undefined.
    if (!live.messages().empty()) {
        EXPECT_EQ(nlohmann::json::parse(live.messages().front().payload)["values"].size(), 16u);
    }
    const std::string status = "status\n";
    EXPECT_EQ(::write(in[1], status.data(), status.size()), static_cast<ssize_t>(status.size()));
    const auto statusEnd = std::chrono::steady_clock::now() + 10s;
    // Running out of time ends only the loop; the check of out further down then reports the
    // missing line.
    while (fileBytes(dir / "out.txt").find("MQTT: брокер") == std::string::npos
        && std::chrono::steady_clock::now() < statusEnd)
        std::this_thread::sleep_for(50ms);

    ::kill(pid, SIGKILL);
    // SIGKILL cannot be caught, so "offline" has to be the will, sent by the broker. The clock
    // starts before waitpid so that reaping counts towards the two seconds.
    const auto killed = std::chrono::steady_clock::now();
    ::waitpid(pid, nullptr, 0);
    ::close(in[1]);
    // Waiting longer than the two seconds allowed tells a late will from one that never came.
    EXPECT_TRUE(sub.waitFor([](const auto& m) { return lastStateIs(m, "offline"); }, 10s));
    EXPECT_LE(std::chrono::steady_clock::now() - killed, 2s);

    const std::string out = fileBytes(dir / "out.txt");
    const std::string err = fileBytes(dir / "err.txt");
    EXPECT_NE(out.find("MQTT: брокер 127.0.0.1:" + std::to_string(broker.port()) + " подключён"), std::string::npos) << out;
    for (const std::string& text : {out, err, fileBytes(dir / "alarm.LOG"), fileBytes(dir / "orvello.ini"), broker.log()})
        EXPECT_EQ(text.find(kPassword), std::string::npos);
}
