// The built plantsim against an independent client (pymodbus, run by Debian's
// Python) over its pseudo-terminal and over TCP.
#include "formats/cp1251.h"
#include "testing/scratch_dir.h"
#include "tools/plant_simulator/plantsim_peer.h"
#include "tools/plant_simulator/test_plant.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

namespace fs = std::filesystem;
using plantsim::test::PlantsimPeer;
using namespace std::chrono_literals;

namespace {

// How long a loaded machine may take to start or end a simulator.
constexpr auto kPatience = 30s;

// The probe's answer lines, one per operation ("ok …", "exception N", "none").
std::vector<std::string> probe(const std::string& target, const std::vector<std::string>& ops)
{
    // The command goes through a shell and nothing is quoted, so the target and the operations
    // must hold no spaces or shell characters of their own.
    std::string cmd = "/usr/bin/python3 " PLANTSIM_PROBE " " + target;
    for (const std::string& op : ops)
        cmd += " " + op;
    std::vector<std::string> lines;
    // Merging standard error into the output puts a Python failure among the answer lines, where
    // the comparison in the test shows it. If popen fails, the empty list fails the comparison as
    // well.
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p)
        return lines;
    char buf[512];
    // fgets returns at most 511 characters, so a longer line would become several entries. A last
    // line without a newline is kept as it is.
    while (std::fgets(buf, sizeof buf, p)) {
        std::string l = buf;
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        lines.push_back(l);
    }
    pclose(p);
    return lines;
}

// Gives each test its own directory with a channel base and a plant whose signals stand still, so
// that register contents can be compared exactly. The tests start their simulators themselves,
// which lets them rewrite plant.txt or prepare the link beforehand.
class PlantsimRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        link = (dir / "line").string();
        std::ofstream(dir / "chanel.bas", std::ios::binary) << formats::utf8ToCp1251(plantsim::test::testChannelBase()).bytes;
        // D1 has a mean time on of 1e9 seconds and off of 1e-9, so in practice it always reads 1.
        // The other signals are constant and have no noise.
        writePlant("T1 const value=51.2\nF1 const value=123.45\nP1 const value=7.25\n"
                   "D1 switch on=1e9 off=1e-9\nS1 setpoint value=70\nQ1 const value=0.25\n");
    }
    void writePlant(const std::string& text) { std::ofstream(dir / "plant.txt", std::ios::binary) << text; }
    std::vector<std::string> args(std::vector<std::string> more = {}) const
    {
        // TCP port 0 lets the system choose a free port, so runs side by side do not collide; the
        // test learns the number from the ready line.
        std::vector<std::string> a{"--rtu", link, "--tcp", "127.0.0.1:0", "--seed", "5"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    testing_support::ScratchDir temp;
    // Refers into temp, so temp must stay declared before it.
    const fs::path& dir = temp.path();
    std::string link;
};

} // namespace

// An operation is function:device:register and then a count, or the value for function 6. The
// first read spans three channels: T1 as 51.2 × 10 = 512, F1 as the DWORD 12345 in words 0 and
// 12345, P1 as 0x40E8 = 16616 and 0. Writing 755 to S1 must read back. An unserved register, or
// the right one in the wrong table, gives exception 2.
TEST_F(PlantsimRun, AnswersAnIndependentClientOnBothLines)
{
    PlantsimPeer plant(dir, args());
    ASSERT_TRUE(plant.ready()) << plant.readyLine() << plant.errors();
    const int port = plant.tcpPort();

    // 7.25f is 0x40E80000; 0.25f is 0x3E800000.
    EXPECT_EQ(probe("rtu " + link + " 19200", {"3:1:4096:5", "4:2:100:1", "6:1:40:755", "3:1:40:1", "3:1:4101:1",
                                              "4:1:4096:1", "3:9:0:1"}),
        (std::vector<std::string>{"ok 512 0 12345 16616 0", "ok 1", "ok 755", "ok 755", "exception 2",
            "exception 2", "none"}))
        << plant.errors();
    EXPECT_EQ(probe("rtu " + link + " 115200", {"3:1:4097:2"}), (std::vector<std::string>{"ok 0 12345"}));
    EXPECT_EQ(probe("rtu " + link + " 14400", {"3:1:4097:2"}), (std::vector<std::string>{"ok 0 12345"})) << "a speed without a Bxxx constant";
    // Device 1 belongs to the serial line: over TCP it gets exception 11, whereas the absent
    // device 9 on RTU gets silence. Q1 is a measured channel, so writing it with function 6 is
    // refused.
    EXPECT_EQ(probe("tcp 127.0.0.1 " + std::to_string(port), {"3:5:0:2", "3:1:4096:1", "6:5:0:1"}),
        (std::vector<std::string>{"ok 16000 0", "exception 11", "exception 2"}))
        << plant.errors();
    // command() takes one line only, so this checks the first channel and leaves the rest of the
    // listing in the pipe. A later command() would read those leftovers, hence "values" comes
    // last.
    EXPECT_EQ(plant.command("values"), "T1 51.2") << plant.errors();
    plant.process().stop();
    EXPECT_EQ(plant.process().wait(0ms), 0);
}

TEST_F(PlantsimRun, InjectedFaultsActOnTheirDeviceUntilAnswer)
{
    PlantsimPeer plant(dir, args({"--fault", "silent 2"}));
    ASSERT_TRUE(plant.ready()) << plant.readyLine() << plant.errors();
    const std::string rtu = "rtu " + link + " 9600";
    EXPECT_EQ(probe(rtu, {"4:2:100:1", "3:1:4096:1"}), (std::vector<std::string>{"none", "ok 512"}));
    EXPECT_EQ(plant.command("answer 2"), "устройство 2 отвечает");
    EXPECT_EQ(plant.command("exception 1 4096 4"), "устройство 1: регистр 4096 отвечает исключением 4");
    // The exception is bound to one register: 4096 answers with code 4 while 4097 on the same
    // device still gives its value.
    EXPECT_EQ(probe(rtu, {"4:2:100:1", "3:1:4096:1", "3:1:4097:2"}),
        (std::vector<std::string>{"ok 1", "exception 4", "ok 0 12345"}));
    EXPECT_EQ(plant.command("garble 1"), "устройство 1 искажает ответы");
    EXPECT_EQ(probe(rtu, {"3:1:4097:2", "4:2:100:1"}), (std::vector<std::string>{"none", "ok 1"})) << "a bad CRC is no reply";
    EXPECT_EQ(plant.command("answer 1"), "устройство 1 отвечает");
    EXPECT_EQ(plant.command("delay 1 1500"), "устройство 1 отвечает через 1500 мс");
    EXPECT_EQ(probe(rtu, {"3:1:4096:1"}), (std::vector<std::string>{"none"})) << "later than the client waits";
    EXPECT_EQ(plant.command("answer 1"), "устройство 1 отвечает");
    // Sent without waiting, because a refusal goes to standard error and command() would wait for
    // a line that does not come. The answer to "values" then shows that the refusal has been
    // handled, so its message can be looked for.
    plant.process().send("silent 7");
    EXPECT_EQ(plant.command("values"), "T1 51.2") << "a refused command changes nothing";
    EXPECT_NE(plant.errors().find("устройства «7» нет в базе каналов\n"), std::string::npos);
    ::kill(plant.process().pid(), SIGINT);
    EXPECT_EQ(plant.process().wait(kPatience), 0);
}

TEST_F(PlantsimRun, StopRemovesItsLinkAndAStaleLinkIsReplaced)
{
    // A leftover link to another target must be replaced, as the /dev/pts/ check shows; a regular
    // file at the same path must stop the start with status 1.
    ASSERT_EQ(symlink("/dev/null", link.c_str()), 0);
    {
        PlantsimPeer plant(dir, args());
        ASSERT_TRUE(plant.ready()) << plant.readyLine() << plant.errors();
        EXPECT_EQ(fs::read_symlink(link).string().rfind("/dev/pts/", 0), 0u);
        plant.process().stop();
        EXPECT_EQ(plant.process().wait(0ms), 0);
        // symlink_status looks at the link itself; a plain exists() would follow it and report
        // false for a dangling link too.
        EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    }
    // Creates a regular file only because the link is gone; through a remaining link it would
    // write to the target.
    std::ofstream(link) << "not a link";
    PlantsimPeer refused(dir, args());
    EXPECT_EQ(refused.process().wait(kPatience), 1);
    EXPECT_NE(refused.errors().find(link + ": уже существует и не символическая ссылка"), std::string::npos);
}

TEST_F(PlantsimRun, ListAndBadInputAtStart)
{
    // Started elsewhere, working in dir.
    fs::create_directory(dir / "elsewhere");
    PlantsimPeer list(dir / "elsewhere", {"--dir", dir.string(), "--list"});
    std::string out;
    while (const auto l = list.process().readLine(kPatience))
        out += *l + "\n";
    EXPECT_EQ(list.process().wait(kPatience), 0);
    EXPECT_NE(out.find("RTU    1           03/06    40       WORD   S1 (уставка)\n"), std::string::npos) << out;
    // The listing counts words from 1, while Slot::word counts from 0.
    EXPECT_NE(out.find("TCP    5           03       0        FLOAT  Q1 (слово 1 из 2)\n"), std::string::npos) << out;

    writePlant("T1 wave mean=5\n");
    fs::remove(dir / "plantsim.err");
    PlantsimPeer badPlant(dir, args());
    EXPECT_EQ(badPlant.process().wait(kPatience), 1);
    EXPECT_EQ(badPlant.errors(), "plantsim: plant.txt, строка 1: у сигнала wave нет параметра amplitude\n");

    PlantsimPeer badOption(dir, {"--tcp", "1502"});
    EXPECT_EQ(badOption.process().wait(kPatience), 2);
    EXPECT_NE(badOption.errors().find("--tcp: нужно ХОСТ:ПОРТ"), std::string::npos);
    // The comparison below covers the whole error file, so what the previous run left there must
    // go first.
    fs::remove(dir / "plantsim.err");
    PlantsimPeer badDir(dir, {"--dir", (dir / "none").string()});
    EXPECT_EQ(badDir.process().wait(kPatience), 2);
    EXPECT_EQ(badDir.errors(), "plantsim: Не удалось перейти в каталог \"" + (dir / "none").string() + "\": файл не найден\n");
}
