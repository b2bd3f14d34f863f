/*
 * Runs small /bin/sh scripts through ChildProcess and checks the environment, folder, pipes, time
 * limits and endings a test relies on. The scripts print a line when they reach a known point, and
 * the test reads it before going on. Each test has its own scratch folder, which receives the
 * child's standard error.
 */
#include "testing/child_process.h"

#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <string>

using namespace std::chrono_literals;
using testing_support::ChildProcess;

namespace {

ChildProcess shell(const testing_support::ScratchDir& dir, const std::string& script)
{
    return ChildProcess({"/bin/sh", "-c", script}, dir.file("stderr"));
}

TEST(ChildProcess, RunsInItsFolderWithItsEnvironmentAndIsReadLineByLine)
{
    const testing_support::ScratchDir dir;
    ::setenv("STATION_CHILD_KEPT", "kept", 1);
    ::setenv("STATION_CHILD_REPLACED", "old", 1);
    // The three variables cover one inherited, one overridden and one added. The script then
    // blocks in read until send delivers a line, and ends with 3 so that wait has a distinct
    // status to report.
    ChildProcess child({"/bin/sh", "-c",
                           "pwd; echo \"$STATION_CHILD_KEPT $STATION_CHILD_REPLACED $STATION_CHILD_NEW\"; "
                           "read line; echo \"got $line\"; echo oops >&2; exit 3"},
        dir.file("stderr"), dir.path(), {"STATION_CHILD_REPLACED=new", "STATION_CHILD_NEW=added"});
    EXPECT_EQ(child.readLine(30s), std::filesystem::canonical(dir.path()).string());
    EXPECT_EQ(child.readLine(30s), "kept new added");
    EXPECT_TRUE(child.send("hello"));
    EXPECT_EQ(child.readLine(30s), "got hello");
    EXPECT_EQ(child.wait(30s), 3);
    EXPECT_FALSE(child.running());
    // The child has ended and its output is used up.
    EXPECT_EQ(child.readLine(100ms), std::nullopt);
    EXPECT_EQ(dir.read("stderr"), "oops\n");
    ::unsetenv("STATION_CHILD_KEPT");
    ::unsetenv("STATION_CHILD_REPLACED");
}

TEST(ChildProcess, ReadingAndWaitingEndAtTheirBound)
{
    const testing_support::ScratchDir dir;
    // exec puts sleep in the shell's place, so the signal sent to the pid reaches sleep itself.
    // The child outlives the test body and is ended by its destructor.
    ChildProcess child = shell(dir, "exec sleep 60");
    EXPECT_EQ(child.readLine(100ms), std::nullopt);
    EXPECT_EQ(child.wait(100ms), std::nullopt);
    EXPECT_TRUE(child.running());
}

TEST(ChildProcess, StopEndsWithSigtermAndWithSigkillWhenTermIsIgnored)
{
    const struct {
        const char* script;
        int signal;
    } cases[] = {
        {"echo ready; exec sleep 60", SIGTERM},
        // An ignored signal stays ignored across exec.
        {"trap '' TERM; echo ready; exec sleep 60", SIGKILL},
    };
    for (const auto& c : cases) {
        const testing_support::ScratchDir dir;
        ChildProcess child = shell(dir, c.script);
        // Once "ready" arrives the trap is in place; an earlier SIGTERM could end the second
        // script before it ignores the signal.
        ASSERT_EQ(child.readLine(30s), "ready") << c.script;
        child.stop(300ms);
        EXPECT_FALSE(child.running()) << c.script;
        ASSERT_TRUE(child.waitStatus()) << c.script;
        EXPECT_TRUE(WIFSIGNALED(*child.waitStatus())) << c.script;
        EXPECT_EQ(WTERMSIG(*child.waitStatus()), c.signal) << c.script;
    }
}

} // namespace
