// Acknowledgement from the centre through the assembled station and a real
// mosquitto: a dispatcher's client sends cmd/ack over MQTT 5, the station's
// board is acknowledged, "alarm.LOG" names the dispatcher, and the answer
// carries the request's correlation data.
#include "station/station_assembly.h"

#include "archive/archive_fixture.h"
#include "core/recording_notices.h"
#include "formats/cp1251.h"
#include "platform/clock.h"
#include "platform/memory_settings.h"
#include "testing/mosquitto_broker.h"
#include "testing/mqtt5_requester.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <thread>

using namespace archive::testing;
using namespace std::chrono_literals;
using nlohmann::json;
using testing_peers::Answer;
using testing_peers::Message;
using testing_peers::MosquittoBroker;
using testing_peers::Mqtt5Requester;
using testing_peers::MqttSubscriber;

namespace {

// The "st1" in both topics must match the MqttStation setting below. The answer topic also lies
// under station/st1/, the only branch the access list in the last test lets that station write.
const std::string kAckTopic = "station/st1/cmd/ack";
const std::string kAnswerTopic = "station/st1/answers/desk1";

// Polls cond every 20 ms until it holds or the limit runs out. The steady clock keeps the limit
// right when the wall clock is set during a run.
bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit = 20s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    // One last look, for a condition that came true during the final sleep; with a limit of zero
    // this is the only look.
    return cond();
}

// Counts without overlap, since each search starts after the previous match. The text sought must
// not be empty: the position would then stand still and the loop would not end.
std::size_t occurrences(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

// The station "st1" in its own folder: P1's upper alarm limit lies below
// every value the generator makes, so every run has an unacknowledged alarm.
struct CentreStation {
    // login: the station's login and password at the broker, when it has one.
    CentreStation(int port, int acceptCommands, const std::pair<std::string, std::string>& login = {})
    {
        // Written in binary so that the "\r\n" stays as given on any platform. The stream is a
        // temporary that closes at the end of the statement, so the whole file is on disk before
        // startUp reads the folder.
        std::ofstream(dir.file("chanel.bas"), std::ios::binary)
            << "P1\\Канал P1/кПа(0.000,1000.000)100.000;900.000[-2.000|-1.000]R>0<1#1$4096:1~a~~0~0~\r\n"
            << "P2\\Канал P2/кПа(0.000,1000.000)100.000;900.000[-1000.000|2000.000]R>0<1#1$4097:2~a~~0~0~\r\n";
        settings.writeInt("T_period", 1);
        settings.writeString("MqttHost", "127.0.0.1");
        settings.writeInt("MqttPort", port);
        settings.writeString("MqttStation", "st1");
        settings.writeInt("MqttAcceptCommands", acceptCommands);
        // With an empty login neither the file nor the two settings are made. The settings carry
        // the path of the password file, not the password itself.
        if (!login.first.empty()) {
            std::ofstream(dir.file("mqtt.password")) << login.second << "\n";
            settings.writeString("MqttUser", login.first);
            settings.writeString("MqttPasswordFile", dir.file("mqtt.password"));
        }
        station::AssemblyOptions options;
        options.dir = dir.path();
        // Built here rather than in an initialiser list, because the folder's files and the
        // settings have to be complete first.
        assembly.emplace(settings, clock, notices, options);
        assembly->station().startUp(dir.path());
        assembly->station().start();
    }
    // Ends the run while the folder, the settings and the clock still exist; the members are
    // destroyed only after this body.
    ~CentreStation() { assembly->station().close(3s); }

    core::AlarmBoard& board() { return assembly->station().alarms(); }
    // The journal as UTF-8 lines, so that they compare with the literals of this file. A line
    // counts only once its "\r\n" is there, so one caught half written is left out: "a\r\nb" gives
    // just "a".
    std::vector<std::string> journal() const
    {
        const std::string text = formats::cp1251ToUtf8(fileBytes(dir.file("alarm.LOG")));
        std::vector<std::string> out;
        for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
            out.push_back(text.substr(at, end - at));
        return out;
    }
    // Counts acknowledgements made from the centre only; the "(центр: " in the text sought leaves
    // out any other kind.
    std::size_t centreLines() const
    {
        const auto lines = journal();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(),
            [](const std::string& l) { return l.find(" квитирование (центр: ") != std::string::npos; }));
    }

    testing_support::ScratchDir dir;
    platform::MemorySettings settings;
    platform::SystemClock clock;
    core::testing::RecordingNotices notices;
    // Declared last, so destroyed first: the assembly is handed references to the settings, the
    // clock and the notices above.
    std::optional<station::StationAssembly> assembly;
};

// Connected, in alarm, and (when it takes commands) subscribed: the broker
// says SUBACK to it once more than subacksBefore times.
void awaitReady(CentreStation& s, MosquittoBroker& broker, bool subscribed, std::size_t subacksBefore = 0)
{
    ASSERT_TRUE(eventually([&] { return s.assembly->publisher().status().connected; })) << broker.log();
    // Being connected is not enough: a request sent before P1's first alarm would find nothing to
    // acknowledge.
    ASSERT_TRUE(eventually([&] { return s.board().summary().unacknowledged >= 1; }));
    if (subscribed) {
        // A request published before the subscription stands would not reach the station, and the
        // broker's log is where the subscription shows. With subacksBefore 0 the first SUBACK is
        // enough; with 1 a second is needed.
        ASSERT_TRUE(eventually([&] { return occurrences(broker.log(), "Sending SUBACK to orvello-st1") > subacksBefore; }))
            << broker.log();
    }
}

// Looks through all the answers received so far, so answers may be asked for in any order and more
// than once. Empty when none with this correlation comes within 10 s; of several, the last one
// counts.
std::optional<Answer> answerFor(Mqtt5Requester& centre, const std::string& correlation)
{
    std::optional<Answer> found;
    centre.waitFor(
        [&](const std::vector<Answer>& all) {
            for (const Answer& a : all)
                if (a.correlation == correlation)
                    found = a;
            return found.has_value();
        },
        10s);
    return found;
}

} // namespace

TEST(CentreAck, AcknowledgesJournalsTheDispatcherAndAnswersWithTheCorrelationData)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start());
    // Subscribed before the station starts, so that the acknowledgement's message cannot go by
    // unheard.
    MqttSubscriber alarms(broker.port(), "station/st1/alarms");
    ASSERT_TRUE(alarms.ready());
    Mqtt5Requester centre(broker.port(), kAnswerTopic);
    ASSERT_TRUE(centre.ready());
    CentreStation s(broker.port(), 1);
    awaitReady(s, broker, true);

    // Taken before the request, because the board shows 0 afterwards; the answer has to report
    // this number.
    const int unacknowledged = s.board().summary().unacknowledged;
    // The length is given because the first byte is zero: without it the string would end there
    // and be empty. The 8 bytes are 00, 01, the five characters of "req-7" and FF.
    const std::string correlation("\x00\x01req-7\xFF", 8); // binary, a zero byte within
    ASSERT_TRUE(centre.request(kAckTopic, R"({"user":"ivanov","reason":"давление проверено"})", correlation));
    const std::optional<Answer> answer = answerFor(centre, correlation);
    ASSERT_TRUE(answer) << broker.log();
    EXPECT_EQ(answer->topic, kAnswerTopic);
    EXPECT_EQ(json::parse(answer->payload), (json{{"ok", true}, {"acknowledged", unacknowledged}}));
    EXPECT_EQ(s.board().summary().unacknowledged, 0);

    // Read without waiting: the line has to be in the file by the time the answer arrives.
    const std::vector<std::string> journal = s.journal();
    ASSERT_FALSE(journal.empty());
    const std::string& line = journal.back();
    // Cuts off the time stamp, which ends at the first semicolon and differs from run to run.
    EXPECT_EQ(line.substr(line.find(';')), "; квитирование (центр: ivanov)");
    // The centre hears of it as an acknowledgement like any other.
    ASSERT_TRUE(alarms.waitFor(
        [&](const std::vector<Message>& m) {
            return std::any_of(m.begin(), m.end(), [&](const Message& x) { return json::parse(x.payload)["text"] == line; });
        },
        10s));
    // The wait above has found at least one such message, so the kind is checked at least once.
    for (const Message& m : alarms.messages()) {
        if (json::parse(m.payload)["text"] == line) {
            EXPECT_EQ(json::parse(m.payload)["kind"], "ack");
        }
    }

    // Without a response topic the request still acts; nothing is answered.
    s.board().raise(1, core::kUpperLimit);
    // The first request left nothing unacknowledged, hence the alarm raised by hand: without it
    // the wait for 0 below would succeed before the quiet request had done anything.
    const std::size_t answersBefore = centre.answers().size();
    ASSERT_TRUE(centre.request(kAckTopic, R"({"user":"petrov"})", "quiet", false));
    ASSERT_TRUE(eventually([&] { return s.board().summary().unacknowledged == 0; }));
    // Waited for separately, since no answer tells when the line has reached the file.
    EXPECT_TRUE(eventually([&] { return s.journal().back().ends_with("; квитирование (центр: petrov)"); }));
    // A later answered request shows the quiet one's answer would have come by now.
    ASSERT_TRUE(centre.request(kAckTopic, R"({"user":"petrov"})", "later"));
    ASSERT_TRUE(answerFor(centre, "later"));
    // Only "later" may have added an answer; one to "quiet" would make it two.
    EXPECT_EQ(centre.answers().size(), answersBefore + 1);
    // A request that finds nothing to acknowledge is answered all the same, with a count of 0.
    EXPECT_EQ(json::parse(answerFor(centre, "later")->payload)["acknowledged"], 0);
}

TEST(CentreAck, MalformedRequestsAreRefusedAndChangeNothing)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start());
    Mqtt5Requester centre(broker.port(), kAnswerTopic);
    ASSERT_TRUE(centre.ready());
    CentreStation s(broker.port(), 1);
    awaitReady(s, broker, true);
    const std::size_t journalBefore = s.journal().size();

    // Each payload breaks one rule. The 65 letters are one over the limit, and the padded request
    // is well formed but for its length. In the raw string "\r\n" is a JSON escape that parses to
    // a real line break, with which the name would end its journal line and begin another.
    const struct {
        std::string payload, error;
    } cases[] = {
        {"", "request is not JSON"},
        {"ack all", "request is not JSON"},
        {R"(["ivanov"])", "request is not a JSON object"},
        {R"({"reason":"x"})", "no user"},
        {R"({"user":42})", "user is not a string"},
        {R"({"user":""})", "user is empty"},
        {R"({"user":")" + std::string(65, 'u') + R"("})", "user longer than 64 bytes"},
        {R"({"user":"ivanov\r\n01.01.2027 - 00:00:00; квитирование"})",
            "user may hold only letters, digits, inner spaces and . _ - @"},
        {R"({"user":"ivanov","reason":["x"]})", "reason is not a string"},
        {R"({"user":"ivanov","pad":")" + std::string(2000, 'p') + R"("})", "request longer than 1024 bytes"},
    };
    // All are sent before any answer is read; the correlations "bad-0" to "bad-9" tie each answer
    // to its case.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(centre.request(kAckTopic, cases[i].payload, "bad-" + std::to_string(i)));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].payload);
        const std::optional<Answer> answer = answerFor(centre, "bad-" + std::to_string(i));
        ASSERT_TRUE(answer);
        // The whole object is compared, so a refusal carrying a further field, such as a count,
        // fails too.
        EXPECT_EQ(json::parse(answer->payload), (json{{"ok", false}, {"error", cases[i].error}}));
    }
    EXPECT_GE(s.board().summary().unacknowledged, 1);
    const std::vector<std::string> journal = s.journal();
    ASSERT_GE(journal.size(), journalBefore);
    // The journal may grow for other reasons meanwhile, so only the new lines are searched, and
    // for an acknowledgement of any kind.
    for (std::size_t i = journalBefore; i < journal.size(); ++i)
        EXPECT_EQ(journal[i].find("квитирование"), std::string::npos) << journal[i];
}

TEST(CentreAck, WithoutTheSettingNothingIsSubscribedAndNothingHappens)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start());
    Mqtt5Requester centre(broker.port(), kAnswerTopic);
    ASSERT_TRUE(centre.ready());
    CentreStation s(broker.port(), 0);
    // No SUBACK is awaited here, since none is expected.
    awaitReady(s, broker, false);

    ASSERT_TRUE(centre.request(kAckTopic, R"({"user":"ivanov"})", "ignored"));
    // A station that takes commands answers well within this time (the cases above).
    std::this_thread::sleep_for(2s);
    EXPECT_TRUE(centre.answers().empty());
    EXPECT_GE(s.board().summary().unacknowledged, 1);
    EXPECT_EQ(s.centreLines(), 0u);
    const std::string log = broker.log();
    // Shows that the log does record clients; otherwise an empty log would pass the next check.
    EXPECT_NE(log.find("New client connected"), std::string::npos) << log;
    EXPECT_EQ(log.find("Received SUBSCRIBE from orvello-st1"), std::string::npos) << log;
}

TEST(CentreAck, AReconnectSubscribesAgain)
{
    MosquittoBroker broker;
    ASSERT_TRUE(broker.start());
    CentreStation s(broker.port(), 1);
    awaitReady(s, broker, true);
    // The count tells a new connection from the old one, whose "connected" may still be seen just
    // after the broker stops.
    const std::uint64_t connects = s.assembly->publisher().status().connects;

    broker.stop();
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(eventually([&] { return s.assembly->publisher().status().connects > connects; })) << broker.log();
    // The log still holds the SUBACK of the first connection, so a second one is required.
    awaitReady(s, broker, true, 1);
    // Connected only now, so that the restart does not cut the centre's own connection.
    Mqtt5Requester centre(broker.port(), kAnswerTopic);
    ASSERT_TRUE(centre.ready());
    ASSERT_TRUE(centre.request(kAckTopic, R"({"user":"sidorov"})", "after-restart"));
    const std::optional<Answer> answer = answerFor(centre, "after-restart");
    ASSERT_TRUE(answer) << broker.log();
    EXPECT_EQ(json::parse(answer->payload)["ok"], true);
    EXPECT_EQ(s.board().summary().unacknowledged, 0);
    EXPECT_TRUE(s.journal().back().ends_with("; квитирование (центр: sidorov)"));
}

// The access list the README gives: each station reads its own commands and
// writes its own topics (the answers too); only the centre's login may send cmd/ack.
TEST(CentreAck, TheBrokersAccessListLetsOnlyTheCentreAcknowledge)
{
    // The pattern lines hold for every login, with %u replaced by its name: "st1" may read
    // station/st1/cmd/#, while "intruder" gets only station/intruder/. The topic lines after "user
    // centre" hold for that login alone, and + stands for any one station.
    MosquittoBroker broker({.user = "st1",
        .password = "station-pw",
        .moreUsers = {{"centre", "centre-pw"}, {"intruder", "intruder-pw"}},
        .acl = "pattern read station/%u/cmd/#\npattern write station/%u/#\n\n"
               "user centre\ntopic write station/+/cmd/ack\ntopic read station/+/#\n"});
    ASSERT_TRUE(broker.start());
    Mqtt5Requester intruder(broker.port(), "station/intruder/answers", "intruder", "intruder-pw");
    Mqtt5Requester centre(broker.port(), kAnswerTopic, "centre", "centre-pw");
    ASSERT_TRUE(intruder.ready());
    ASSERT_TRUE(centre.ready());
    CentreStation s(broker.port(), 1, {"st1", "station-pw"});
    awaitReady(s, broker, true);

    ASSERT_TRUE(intruder.request(kAckTopic, R"({"user":"mallory"})", "forged"));
    // The denial in the log shows that the broker has dealt with the request; without it, the
    // checks below could pass merely because they came too early.
    ASSERT_TRUE(eventually([&] { return broker.log().find("Denied PUBLISH from") != std::string::npos; }))
        << broker.log();
    std::this_thread::sleep_for(1s);
    EXPECT_GE(s.board().summary().unacknowledged, 1);
    EXPECT_EQ(s.centreLines(), 0u);

    ASSERT_TRUE(centre.request(kAckTopic, R"({"user":"ivanov"})", "desk-1"));
    const std::optional<Answer> answer = answerFor(centre, "desk-1");
    ASSERT_TRUE(answer) << broker.log();
    EXPECT_EQ(json::parse(answer->payload)["ok"], true);
    EXPECT_EQ(s.board().summary().unacknowledged, 0);
    // Exactly one line, the centre's: the denied request has left none, even by now.
    EXPECT_EQ(s.centreLines(), 1u);
}
