// Acknowledgement requests from the centre, without a broker: what is taken,
// what is refused and why, and what a request does to the alarm board.
#include "publish/ack_command.h"

#include "core/alarm_board.h"
#include "platform/fake_clock.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;
using namespace publish;

namespace {

// acceptableUser() only says yes or no, so every breach of its character and spacing rules ends in
// this one message.
const std::string kBadUser = "user may hold only letters, digits, inner spaces and . _ - @";

TEST(AckCommand, ValidRequestsGiveTheUserAndTheReason)
{
    // The last two rows sit exactly on the limit of 64 bytes: 64 Latin letters, then 32 + 2 + 30
    // bytes with a two-byte Я in the middle, which must be taken whole.
    const struct {
        std::string payload, user, reason;
    } cases[] = {
        {R"({"user":"ivanov"})", "ivanov", ""},
        {R"({"user":"ivanov","reason":"давление сброшено"})", "ivanov", "давление сброшено"},
        {R"({"user":"Иванов И.И."})", "Иванов И.И.", ""},
        {R"({"user":"Ёлкин-ёж_2@centre.local"})", "Ёлкин-ёж_2@centre.local", ""},
        {R"({"user":"\u0438\u0432"})", "ив", ""}, // escaped in JSON, the same letters
        {R"({"reason":"","user":"a","shift":3})", "a", ""}, // other keys are left alone
        {R"(  {"user":"a"}  )", "a", ""},
        {R"({"user":")" + std::string(64, 'x') + R"("})", std::string(64, 'x'), ""},
        {R"({"user":")" + std::string(32, 'x') + "\xD0\xAF" + std::string(30, 'x') + R"("})",
            std::string(32, 'x') + "Я" + std::string(30, 'x'), ""},
    };
    for (const auto& c : cases) {
        // Adds the payload to a failure's output, as the checks are the same for all rows.
        SCOPED_TRACE(c.payload);
        const AckParse r = parseAckRequest(c.payload);
        // ASSERT and not EXPECT: the lines below read through the optional, which must hold a
        // request.
        ASSERT_TRUE(r.request) << r.error;
        EXPECT_TRUE(r.error.empty());
        EXPECT_EQ(r.request->user, c.user);
        EXPECT_EQ(r.request->reason, c.reason);
    }
}

TEST(AckCommand, MalformedRequestsAreRefusedWithTheirReason)
{
    const struct {
        std::string payload, error;
    } cases[] = {
        {"", "request is not JSON"},
        {"ack", "request is not JSON"},
        {R"({"user":"ivanov")", "request is not JSON"},
        {"{\"user\":\"\xFF\"}", "request is not JSON"}, // not UTF-8
        {R"(["ivanov"])", "request is not a JSON object"},
        {R"("ivanov")", "request is not a JSON object"},
        {"null", "request is not a JSON object"},
        {"{}", "no user"},
        {R"({"User":"ivanov"})", "no user"},
        {R"({"user":null})", "user is not a string"},
        {R"({"user":7})", "user is not a string"},
        {R"({"user":["ivanov"]})", "user is not a string"},
        {R"({"user":""})", "user is empty"},
        {R"({"user":")" + std::string(65, 'x') + R"("})", "user longer than 64 bytes"},
        // 63 ASCII bytes and one Cyrillic letter: 65 bytes, though 64 letters.
        {R"({"user":")" + std::string(63, 'x') + "\xD0\xAF" + R"("})", "user longer than 64 bytes"},
        {R"({"user":"iva;nov"})", kBadUser},
        {R"j({"user":"ivanov)"})j", kBadUser},
        {R"({"user":"ivanov\r\n05.03.2026 - 07:08:09;;T1 >1 "})",
            kBadUser},
        {R"({"user":"iva\u0000nov"})", kBadUser},
        {R"({"user":"ivanov\t"})", kBadUser},
        {R"({"user":" ivanov"})", kBadUser},
        {R"({"user":"ivanov "})", kBadUser},
        {R"({"user":"iva  nov"})", kBadUser},
        {R"({"user":"\u20ac"})", kBadUser}, // not in cp1251 letters
        {R"({"user":"\u00e9"})", kBadUser},
        {R"({"user":"ivanov","reason":5})", "reason is not a string"},
        {R"({"user":"ivanov","reason":null})", "reason is not a string"},
        {R"({"user":"ivanov","reason":")" + std::string(257, 'r') + R"("})", "reason longer than 256 bytes"},
        {R"({"user":"ivanov","pad":")" + std::string(1000, ' ') + R"("})", "request longer than 1024 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        const AckParse r = parseAckRequest(c.payload);
        // A refusal must leave the request unset, since handleAckRequest() decides by that and not
        // by the error text.
        EXPECT_FALSE(r.request);
        EXPECT_EQ(r.error, c.error);
    }
}

TEST(AckCommand, ARequestAcknowledgesTheBoardForItsUserAndARefusalChangesNothing)
{
    platform::FakeClock clock;
    core::AlarmBoard board(clock);
    std::vector<std::string> users;
    // Records the name given with each acknowledgement, which shows whether the board was acted on
    // and for whom.
    board.setAcknowledgeListener([&](const platform::LocalDateTime&, const std::string& user) { users.push_back(user); });
    // Two alarms on different channels give the 2 unacknowledged that the checks below count on.
    board.raise(0, core::kUpperLimit);
    board.raise(5, core::kLowerLimit);

    const json refused = json::parse(handleAckRequest(R"({"user":"iva;nov"})", &board));
    // Compared as parsed JSON, so the order of the keys plays no part; the successful answer
    // further down is compared as exact text.
    EXPECT_EQ(refused, (json{{"ok", false}, {"error", kBadUser}}));
    // Still 2 and no name recorded: the refusal returned before acknowledge() was called.
    EXPECT_EQ(board.summary().unacknowledged, 2);
    EXPECT_TRUE(users.empty());

    // The reason is accepted, but only the user is passed on to the board.
    const std::string answer = handleAckRequest(R"({"user":"ivanov","reason":"checked"})", &board);
    EXPECT_EQ(answer, R"({"ok":true,"acknowledged":2})");
    EXPECT_EQ(board.summary().unacknowledged, 0);
    EXPECT_EQ(users, std::vector<std::string>{"ivanov"});

    // Nothing left: acknowledged, but no second journal line.
    EXPECT_EQ(handleAckRequest(R"({"user":"petrov"})", &board), R"({"ok":true,"acknowledged":0})");
    EXPECT_EQ(users.size(), 1u);

    // The request itself is valid, so the refusal can come only from the null board.
    EXPECT_EQ(json::parse(handleAckRequest(R"({"user":"ivanov"})", nullptr))["ok"], false);
}

} // namespace
