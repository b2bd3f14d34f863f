// The built orvello, run headless with "Source" modbus against pymodbus
// slaves: one on the serial line (a socat pseudo-terminal pair) serving two
// controllers, one over TCP on 127.0.0.1. What the day file and the journal
// hold is checked against what the slaves hold.
#include "formats/cp1251.h"
#include "formats/day_file.h"
#include "testing/modbus_peer.h"
#include "testing/scratch_dir.h"
#include "testing/station_files.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing_peers::PymodbusSlave;
using testing_support::eventually;

namespace {

// code, measured, archived, slave, register, decimals, class, type
std::string line(const std::string& code, bool measured, bool archived, int slave, int reg, int decimals,
    const std::string& cls, const std::string& type)
{
    // Gives one channel row as the station reads it. line("T2", true, true, 1, 4098, 1, "",
    // "WORD") ends in R>0<1#1$4098:1~a~~0~0~WORD: an empty class leaves two tildes side by side.
    // The 1000.000 in every row is the upper limit that the alarm tests look for.
    std::ostringstream s;
    s << code << "\\Канал " << code << "/ед(0.000,1000.000)0.000;1000.000[-1000.000|1000.000]"
      << (measured ? "R" : "W") << ">0<" << (archived ? 1 : 0) << "#" << slave << "$" << reg << ":" << decimals
      << "~a~" << cls << "~0~0~" << type << "\r\r\n";
    return s.str();
}

// Archived columns, in channel order: T1 T2 P3 X4 L5.
enum Column { T1, T2, P3, X4, L5, kColumns };

// Both slaves run and the channel file is written before a test body begins, but the station is
// not started: a test may still change registers or replace the channel file, and then calls
// start().
class ModbusStation : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The slave holds one end of the terminal pair and the station gets the other through
        // ComPort. The TCP port is not fixed; tests pass on tcp->port().
        serial.emplace(PymodbusSlave::rtu(pair.slaveEnd(), 19200, {1, 2}, dir.path()));
        tcp.emplace(PymodbusSlave::tcp(0, {5}, dir.path()));
        fillSerial();
        ASSERT_TRUE(tcp->set('h', 5, 100, {77}));
        ASSERT_TRUE(tcp->set('h', 5, 200, {0}));

        // Row order sets the channel numbers, so "set 5" means S6. The archived rows stand first
        // and in the order of Column, which is how a slot is indexed. The temporary stream closes
        // at the end of this statement, so the file is complete before any station opens it.
        std::ofstream(dir.path() / "chanel.bas", std::ios::binary)
            << line("T1", true, true, 1, 4096, 1, "свойство", "FLOAT")   // 0
            << line("T2", true, true, 1, 4098, 1, "", "WORD")            // 1
            << line("P3", true, true, 2, 10, 2, "выход", "DWORD")        // 2
            << line("X4", true, true, 2, 999, 0, "свойство", "WORD")     // 3: not held
            << line("L5", true, true, 5, 100, 0, "Lan", "WORD")          // 4
            << line("S6", false, false, 1, 4200, 1, "свойство", "WORD")  // 5
            << line("S7", false, false, 5, 200, 0, "Lan", "WORD");       // 6
    }

    // Also called after a slave is replaced, as the new one has to be given its registers again.
    void fillSerial()
    {
        // The high word comes first: 0x42F6E979 is 123.456 as a float and fills 4096 and 4097. The
        // third word lands on 4098, T2's register, where 250 with one decimal means 25.0.
        ASSERT_TRUE(serial->set('h', 1, 4096, {0x42F6, 0xE979, 250})); // 123.456f, 25.0
        ASSERT_TRUE(serial->set('h', 1, 4200, {0}));
        // P3 is of class "выход", so its registers are set in table 'i', not 'h'. Register 999 of
        // slave 2 is left unset on purpose for X4.
        ASSERT_TRUE(serial->set('i', 2, 10, {0x0000, 0x3039}));         // 12345 → 123.45
    }

    void start(int lanPort, int replyTimeoutMs = 100)
    {
        // Slaves are polled every 300 ms, well inside a test's waiting time. The stream is a
        // temporary, so the settings are on disk before the process below starts.
        std::ofstream(dir.path() / "settings.ini")
            << "[Settings]\nComPort=" << pair.stationEnd().string() << "\nBaudRate=19200\nT_period=1\n"
            << "Source=modbus\nLanHost=127.0.0.1\nLanPort=" << lanPort << "\nPollPeriod=300\nFailLimit=2\nReplyTimeout=" << replyTimeoutMs << "\n";
        station.emplace(std::vector<std::string>{ORVELLO_PATH, "--headless", "--settings",
                            (dir.path() / "settings.ini").string()},
            dir.path() / "orvello.err", dir.path());
    }

    // Empty as long as no slot can be read; otherwise one float per Column.
    std::optional<std::vector<float>> newestSlot() { return testing_peers::newestDayFileSlot(dir.path(), kColumns); }

    // False while there is no slot, so it can be polled from before the first write. The check
    // sees one row from one read, so values of different slots are never mixed.
    bool newestSlotIs(const std::function<bool(const std::vector<float>&)>& check)
    {
        const auto row = newestSlot();
        return row && check(*row);
    }

    // A journal that does not exist yet reads as an empty text. A test for a missing line
    // therefore means something only after another line has been waited for.
    std::string journal()
    {
        std::ifstream in(dir.path() / "alarm.LOG", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return formats::cp1251ToUtf8(bytes);
    }

    // The station's summary lines of one "status" reply.
    std::vector<std::string> summary()
    {
        // The reply is read up to its "# Журнал" line even though other lines are dropped;
        // anything left unread would be taken for the start of the next reply.
        station->send("status");
        std::vector<std::string> lines;
        while (const auto l = station->readLine(10s)) {
            if (l->rfind("#", 0) == 0)
                lines.push_back(*l);
            // Tested after the push, so the closing line is part of the result. If readLine gives
            // nothing, the lines collected so far are returned.
            if (l->rfind("# Журнал", 0) == 0)
                break;
        }
        return lines;
    }

    // The live table's line of a channel in one "status" reply.
    std::string channelLine(const std::string& code)
    {
        station->send("status");
        std::string found;
        while (const auto l = station->readLine(10s)) {
            if (l->rfind("# Журнал", 0) == 0)
                break;
            // The blanks around the code make it match as a whole column, so T1 does not match
            // T10. Reading goes on after a hit to use up the reply.
            if (l->rfind("#", 0) != 0 && l->find("  " + code + " ") != std::string::npos)
                found = *l;
        }
        return found;
    }

    // Sends a fresh "status" on each call. The result is empty when no line begins with the
    // prefix, and a search in it then fails the caller's expectation.
    std::string slaveLine(const std::string& prefix)
    {
        for (const auto& l : summary())
            if (l.rfind("# " + prefix, 0) == 0)
                return l;
        return {};
    }

    // Declaration order matters: pair is built from dir, and destruction runs backwards, so the
    // station goes first, then the slaves, the terminal pair and finally the directory.
    testing_support::ScratchDir dir;
    testing_peers::PtyPair pair{dir.path()};
    std::optional<PymodbusSlave> serial;
    std::optional<PymodbusSlave> tcp;
    std::optional<testing_support::ChildProcess> station;
};

// The tolerance covers float rounding of values such as 123.45 yet is smaller than one step of two
// decimals, 0.01. A NaN is near nothing, as the comparison is false.
bool near(float v, double expected)
{
    return std::abs(v - expected) < 1e-3;
}

TEST_F(ModbusStation, RecordsWhatTheSlavesHoldAndWritesSetpoints)
{
    start(tcp->port());
    ASSERT_TRUE(eventually([&] {
        return newestSlotIs([](const std::vector<float>& r) {
            return near(r[T1], 123.456f) && near(r[T2], 25.0) && near(r[P3], 123.45) && near(r[L5], 77);
        });
    })) << "the values the slaves hold reach the day file";
    // Compared exactly, since the marker is a stored constant and not a computed value.
    EXPECT_EQ(newestSlot()->at(X4), formats::kNoValueMarker) << "a register the slave does not hold";

    // A change on the slave is in the file within two archive periods of the
    // poll that saw it (a generous deadline on a loaded machine).
    ASSERT_TRUE(serial->set('h', 1, 4098, {300}));
    // A WORD is taken as signed: 65535 is expected back as -1. T2's 300 with one decimal becomes
    // 30.0.
    ASSERT_TRUE(tcp->set('h', 5, 100, {65535}));
    EXPECT_TRUE(eventually([&] {
        return newestSlotIs([](const std::vector<float>& r) { return near(r[T2], 30.0) && near(r[L5], -1); });
    }));

    // A set-point may be addressed by channel number or by code. Writing undoes the decimals: 12.3
    // for S6, with one, reaches the register as 123, while 42 for S7, with none, stays 42.
    station->send("set 5 12.3");
    station->send("set S7 42");
    EXPECT_TRUE(eventually([&] { return serial->get('h', 1, 4200, 1) == std::vector<std::uint16_t>{123}; }));
    EXPECT_TRUE(eventually([&] { return tcp->get('h', 5, 200, 1) == std::vector<std::uint16_t>{42}; }));

    // X4's refusal and the good link must stand in the same line: an exception is an answer, so it
    // does not count as a lost slave.
    const std::string two = slaveLine("устройство 2 (RTU)");
    EXPECT_NE(two.find("исключение 2: недопустимый адрес данных"), std::string::npos) << two;
    EXPECT_NE(two.find("на связи"), std::string::npos) << two;
    EXPECT_NE(slaveLine("устройство 5 (TCP)").find("на связи"), std::string::npos);
}

TEST_F(ModbusStation, StoppedSlaveGivesMarkersAndAJournalLineThenComesBack)
{
    // Good values from both links come first, so the markers seen later are due to the stop and
    // not to a slow start.
    start(tcp->port());
    ASSERT_TRUE(eventually([&] {
        return newestSlotIs([](const std::vector<float>& r) { return near(r[T2], 25.0) && near(r[L5], 77); });
    }));

    serial->stop();
    ASSERT_TRUE(eventually([&] {
        return newestSlotIs([](const std::vector<float>& r) {
            return r[T1] == formats::kNoValueMarker && r[T2] == formats::kNoValueMarker
                && r[P3] == formats::kNoValueMarker && near(r[L5], 77);
        });
    })) << "markers for the serial controllers' channels only";
    ASSERT_TRUE(eventually([&] { return journal().find("нет связи с устройством 2") != std::string::npos; }));
    // One copy serves all the checks below, so they judge the same text and a failure prints what
    // was judged.
    const std::string lost = journal();
    // The line names every channel of the slave, S6 included, although S6 is not archived.
    EXPECT_NE(lost.find(";T1,T2,S6 нет связи с устройством 1"), std::string::npos) << lost;
    EXPECT_NE(lost.find(";P3,X4 нет связи с устройством 2"), std::string::npos) << lost;
    EXPECT_EQ(lost.find(" >1000.000000"), std::string::npos) << "no alarm for a channel without a value:\n" << lost;
    EXPECT_NE(slaveLine("устройство 1 (RTU)").find("нет связи"), std::string::npos);

    // The new slave takes the same terminal end, and the running station has to find it again
    // without a restart.
    serial.emplace(PymodbusSlave::rtu(pair.slaveEnd(), 19200, {1, 2}, dir.path()));
    fillSerial();
    EXPECT_TRUE(eventually([&] {
        return newestSlotIs([](const std::vector<float>& r) { return near(r[T2], 25.0) && near(r[P3], 123.45); });
    }));
    EXPECT_TRUE(eventually([&] { return journal().find("связь с устройством 2 восстановлена") != std::string::npos; }));
    EXPECT_NE(journal().find(";T1,T2,S6 связь с устройством 1 восстановлена"), std::string::npos);
    EXPECT_EQ(journal().find(" >1000.000000"), std::string::npos);
}

TEST_F(ModbusStation, FloatNaNFromASlaveIsNoValue)
{
    // T1's FLOAT holds a quiet NaN, as a controller sends for a value it does
    // not have; T2, in the same request, goes over its upper limit.
    ASSERT_TRUE(serial->set('h', 1, 4096, {0x7FC0, 0x0000, 10001}));
    // Started only after the registers are set, so the first read already meets the NaN. 10001
    // with one decimal is 1000.1, just over T2's limit of 1000.
    start(tcp->port());
    ASSERT_TRUE(eventually([&] { return journal().find(";;T2 >1000.000000") != std::string::npos; }))
        << "the alarm thread has judged the values of that read";
    EXPECT_EQ(journal().find(";;T1 "), std::string::npos) << "no alarm for a NaN:\n" << journal();
    ASSERT_TRUE(eventually([&] {
        return newestSlotIs([](const std::vector<float>& r) { return near(r[T2], 1000.1) && near(r[L5], 77); });
    }));
    EXPECT_EQ(newestSlot()->at(T1), formats::kNoValueMarker) << "the day file's marker, not a NaN";
    // T1 must show no value and still count as normal; T2's alarm below proves that the table
    // would have shown one.
    const std::string t1 = channelLine("T1");
    EXPECT_NE(t1.find(" нет  "), std::string::npos) << t1;
    EXPECT_NE(t1.find("норма"), std::string::npos) << t1;
    EXPECT_NE(channelLine("T2").find("авария"), std::string::npos) << "the live table shows alarms at all";
}

TEST_F(ModbusStation, SilentTcpServerDelaysNoSerialRead)
{
    // A server that takes the connection and never answers.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one, which getsockname() then reports.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // The kernel completes connections to a listening socket without accept(), so the station
    // connects and then waits for a reply in vain.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    start(ntohs(a.sin_port), 1000);

    // The number of polls in slave 1's status line, or -1 while the line or its label is absent.
    // stoi stops at the first character after the digits.
    auto reads = [&] {
        const std::string l = slaveLine("устройство 1 (RTU)");
        const std::string label = "опросов ";
        const auto p = l.find(label);
        return p == std::string::npos ? -1 : std::stoi(l.substr(p + label.size()));
    };
    ASSERT_TRUE(eventually([&] { return reads() > 0; }));
    const int before = reads();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(3s);
    const int after = reads();
    // Uses the time really passed, as the sleep and the status query can overrun. 3 s make 10
    // periods, of which at least 7 must show as reads; one read per 1 s time-out would give about
    // 3.
    const double periods = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 0.3;
    // Every period reads slave 1 once; a serial poller held up by the TCP
    // read (1 s to its time-out, each cycle) would fall well behind.
    EXPECT_GE(after - before, periods * 0.7) << before << " → " << after;
    EXPECT_TRUE(newestSlotIs([](const std::vector<float>& r) {
        return near(r[T2], 25.0) && r[L5] == formats::kNoValueMarker;
    }));
    ::close(listener);
}

TEST_F(ModbusStation, SetpointsAreReadBackRefusalsToldOnceAndReadAgainWhenTheSlaveReturns)
{
    // Archived: T1, then the set-points S2 (held by slave 1) and S3 (slave 2 refuses it).
    std::ofstream(dir.path() / "chanel.bas", std::ios::binary)
        << line("T1", true, true, 1, 4098, 1, "", "WORD") << line("S2", false, true, 1, 4300, 1, "свойство", "WORD")
        << line("S3", false, true, 2, 4400, 0, "свойство", "WORD");
    // 805 with one decimal is 80.5. Register 4400 is left unset, which makes slave 2 refuse S3.
    ASSERT_TRUE(serial->set('h', 1, 4300, {805}));
    start(tcp->port());
    enum { kT1, kS2, kS3, kCount };
    // This channel file has other archived columns, so Column and kColumns do not fit here. An
    // empty s3 stands for the no-value marker.
    auto slotIs = [&](double s2, std::optional<double> s3) {
        const auto r = testing_peers::newestDayFileSlot(dir.path(), kCount);
        return r && near((*r)[kT1], 25.0) && near((*r)[kS2], s2)
            && (s3 ? near((*r)[kS3], *s3) : (*r)[kS3] == formats::kNoValueMarker);
    };
    ASSERT_TRUE(eventually([&] { return slotIs(80.5, std::nullopt); }))
        << "the value the controller holds, before anyone enters one";
    EXPECT_NE(channelLine("S2").find("80.5"), std::string::npos) << channelLine("S2");

    const std::string refusal
        = "Устройство 2 (RTU) отказало в чтении уставки S3 (регистр 4400): исключение 2: недопустимый адрес данных";
    // Reads the station's error output afresh each time and counts how often the refusal occurs in
    // it.
    auto told = [&] {
        std::ifstream in(dir.path() / "orvello.err", std::ios::binary);
        const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t n = 0;
        for (auto p = err.find(refusal); p != std::string::npos; p = err.find(refusal, p + 1))
            ++n;
        return n;
    };
    ASSERT_TRUE(eventually([&] { return told() > 0; }));
    // Slave 2 refuses on every good cycle (300 ms); a few of them pass here.
    ASSERT_TRUE(eventually([&] { return slaveLine("устройство 2 (RTU)").find("сбоев 5") != std::string::npos; }));
    EXPECT_EQ(told(), 1u) << "once per slave and reason";

    // The controllers come back after an outage holding other set-points.
    serial->stop();
    // The outage must have been noticed before the slave returns, or there would be no return of
    // the link to set off the second read.
    ASSERT_TRUE(eventually([&] { return journal().find("нет связи с устройством 1") != std::string::npos; }));
    serial.emplace(PymodbusSlave::rtu(pair.slaveEnd(), 19200, {1, 2}, dir.path()));
    fillSerial();
    ASSERT_TRUE(serial->set('h', 1, 4300, {900}));
    ASSERT_TRUE(serial->set('h', 2, 4400, {17}));
    EXPECT_TRUE(eventually([&] { return slotIs(90.0, 17.0); })) << "read again when the link is back";
}

} // namespace
