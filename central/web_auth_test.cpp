/*
 * Checks the pieces a web login is built from: reading the users file and verifying passwords,
 * following that file as it changes, session lifetimes, the waits after failed logins, and the
 * parsing of Authorization and Cookie headers. The session and brake tests run on a FakeClock
 * moved by hand, so minutes and hours pass without sleeping. The WebUsers test works on a real
 * file instead and ends by polling real time through eventually(). In these stateful tests the
 * steps build on what earlier ones left behind, so their order matters.
 */
#include "central/web_auth.h"

#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using central::Role;

// Polls check every 100 ms, up to 50 times, so a condition gets about 5 s to come true, and the
// first success ends the wait at once. check is called again on every round and must bear that.
template <class F>
bool eventually(F check)
{
    for (int i = 0; i < 50; ++i) {
        if (check())
            return true;
        std::this_thread::sleep_for(100ms);
    }
    // One more look after the last sleep; without it a change during those final 100 ms would be
    // missed.
    return check();
}

struct FakeClock {
    std::chrono::steady_clock::time_point t{std::chrono::hours(1000)};
    // The returned function reads t through this, so moving t shows at once in the object holding
    // the function. The clock must outlive that object and stay where it is, which is why the
    // tests declare it first.
    std::function<std::chrono::steady_clock::time_point()> fn() { return [this] { return t; }; }
};

// Made by Python's hashlib.pbkdf2_hmac, as scripts/central_users.py makes
// them: the derivation here must agree with it byte for byte.
const std::string kIvanov =
    "ivanov:engineer:pbkdf2-sha256$1000$MDEyMzQ1Njc4OWFiY2RlZg==$awvXcGJlPzhGrjfZ+JgHmiatu3KDC5q6+6VKi/er4u8=";
const std::string kPetrova = "petrova:viewer:pbkdf2-sha256$2000$c2FsdA==$tytemRCRTLNwcOhywWNtIdL2uSqVwo7gusvwMJ+ymec=";
const std::string kSidorov =
    "sidorov:viewer:pbkdf2-sha256$200000$AAECAwQFBgcICQoLDA0ODw==$61FMa318K1wadhsl8iqy143+XC0tOSIdDq3IrjpbYOU=";

TEST(UsersFile, LinesOfThePythonScriptVerifyTheirPasswordsOnly)
{
    // The text mixes in a comment, a CRLF line end, a blank line and a last line without a
    // newline. None of them may turn into an error or a user.
    const auto parsed = central::parseUsers("# the centre's logins\n" + kIvanov + "\r\n\n" + kPetrova + "\n" + kSidorov);
    ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front();
    ASSERT_EQ(parsed.users.size(), 3u);
    EXPECT_EQ(parsed.users[0].role, Role::Engineer);
    EXPECT_EQ(parsed.users[1].role, Role::Viewer);
    // Near misses count as much as matches here: a trailing space, the other letter case and the
    // part of a password before its colon must all fail.
    struct Case {
        std::size_t user;
        const char* password;
        bool matches;
    } cases[] = {
        {0, "секрет-1", true}, {0, "секрет-2", false}, {0, "", false}, {0, "секрет-1 ", false},
        {1, "pass:word", true}, {1, "pass", false}, {2, "x", true}, {2, "X", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(central::passwordMatches(parsed.users[c.user], c.password), c.matches)
            << parsed.users[c.user].name << " / " << c.password;
}

TEST(UsersFile, BadLinesAreNamedByNumber)
{
    struct Case {
        std::string line;
        const char* says;
    } cases[] = {
        {"ivanov:engineer", "expected \"NAME:ROLE:HASH\""},
        {"ivanov:admin:pbkdf2-sha256$1000$c2FsdA==$awvXcGJlPzhGrjfZ+JgHmiatu3KDC5q6+6VKi/er4u8=", "unrecognized role"},
        {":viewer:pbkdf2-sha256$1000$c2FsdA==$awvXcGJlPzhGrjfZ+JgHmiatu3KDC5q6+6VKi/er4u8=", "empty login"},
        {"a:viewer:md5$1000$c2FsdA==$awvXcGJlPzhGrjfZ+JgHmiatu3KDC5q6+6VKi/er4u8=", "hash scheme"},
        {"a:viewer:pbkdf2-sha256$10$c2FsdA==$awvXcGJlPzhGrjfZ+JgHmiatu3KDC5q6+6VKi/er4u8=", "iteration count"},
        {"a:viewer:pbkdf2-sha256$1e4$c2FsdA==$awvXcGJlPzhGrjfZ+JgHmiatu3KDC5q6+6VKi/er4u8=", "iteration count"},
        {"a:viewer:pbkdf2-sha256$1000$c2FsdA==$c2FsdA==", "32-byte hash"},
        {"a:viewer:pbkdf2-sha256$1000$!!!!$awvXcGJlPzhGrjfZ+JgHmiatu3KDC5q6+6VKi/er4u8=", "invalid salt"},
        {"a:viewer:pbkdf2-sha256$1000$c2FsdA==", "expected \"pbkdf2-sha256$ITER$SALT$HASH\""},
        {kIvanov, "given twice"},
    };
    for (const Case& c : cases) {
        const auto parsed = central::parseUsers(kIvanov + "\n" + c.line + "\n");
        ASSERT_EQ(parsed.errors.size(), 1u) << c.line;
        // rfind with position 0 can match only at the very start, so this is a starts-with test.
        EXPECT_EQ(parsed.errors[0].rfind("line 2: ", 0), 0u) << parsed.errors[0];
        EXPECT_NE(parsed.errors[0].find(c.says), std::string::npos) << parsed.errors[0];
        EXPECT_EQ(parsed.users.size(), 1u);
    }
}

TEST(WebUsers, FollowsTheFileAndKeepsTheOldLoginsWhenANewOneIsBad)
{
    testing_support::ScratchDir scratch("web-users");
    const std::string path = scratch.file("centrald.users");
    std::vector<std::string> log;
    scratch.write("centrald.users", kIvanov + "\n");
    // The callback writes to log by reference; log is declared before users and so outlives it.
    central::WebUsers users(path, [&](const std::string& l) { log.push_back(l); });
    ASSERT_TRUE(users.reload());
    ASSERT_TRUE(users.verify("ivanov", "секрет-1"));
    EXPECT_EQ(users.verify("ivanov", "секрет-1")->role, Role::Engineer); // the kept pair
    EXPECT_FALSE(users.verify("ivanov", "wrong"));
    EXPECT_FALSE(users.verify("nobody", "секрет-1"));

    // Taken out of the file (and so out of the kept pairs), another one in.
    scratch.write("centrald.users", kPetrova + "\n");
    ASSERT_TRUE(users.reload());
    EXPECT_FALSE(users.verify("ivanov", "секрет-1"));
    EXPECT_FALSE(users.roleOf("ivanov"));
    EXPECT_EQ(users.roleOf("petrova"), Role::Viewer);

    // A broken file leaves petrova in and says which line.
    scratch.write("centrald.users", kPetrova + "\nbroken\n");
    EXPECT_FALSE(users.reload());
    EXPECT_TRUE(users.verify("petrova", "pass:word"));
    // The message about keeping the old logins has to be the last one logged. The line number may
    // stand in any entry, hence the loop over the whole log.
    EXPECT_NE(log.back().find("the logins read before stay"), std::string::npos) << log.back();
    bool named = false;
    for (const auto& l : log)
        named = named || l.find("line 2") != std::string::npos;
    EXPECT_TRUE(named);

    // Without a reload: a changed file is seen on a later look.
    scratch.write("centrald.users", kIvanov + "\n");
    EXPECT_TRUE(eventually([&] { return users.roleOf("ivanov").has_value(); }));
}

TEST(Sessions, EndOnLogoutIdleTimeLongestLifeAndCrowding)
{
    FakeClock clock;
    // The limits in order: 600 s idle, 3600 s of life, 3 sessions at once.
    central::Sessions sessions({std::chrono::seconds(600), std::chrono::seconds(3600), 3}, clock.fn());
    const std::string a = sessions.open({"ivanov", Role::Engineer});
    const std::string b = sessions.open({"petrova", Role::Viewer});
    EXPECT_NE(a, b);
    EXPECT_GE(a.size(), 64u);
    ASSERT_TRUE(sessions.find(a));
    EXPECT_EQ(sessions.find(a)->user, "ivanov");
    EXPECT_FALSE(sessions.find(a + "0"));
    EXPECT_FALSE(sessions.find(""));

    // Used every 9 minutes, a session lives on until its hour is out.
    for (int i = 0; i < 6; ++i) {
        // Six steps of 540 s make 3240 s. A find also restarts the session's idle time, which is
        // what keeps a alive under the 600 s limit.
        clock.t += std::chrono::seconds(540);
        ASSERT_TRUE(sessions.find(a)) << i;
    }
    EXPECT_FALSE(sessions.find(b)); // left alone for more than 10 minutes
    // a has been idle for only 400 s at the next look, below 600, so nothing but the 3600 s life
    // limit can end it: 3240 + 400 = 3640.
    clock.t += std::chrono::seconds(400);
    EXPECT_FALSE(sessions.find(a)); // 3640 s old

    const std::string c = sessions.open({"c", Role::Viewer});
    sessions.close(c);
    EXPECT_FALSE(sessions.find(c));

    // The oldest goes when a fourth would be one too many.
    std::vector<std::string> open;
    for (int i = 0; i < 4; ++i) {
        // The sessions opened above are gone by now, so these four alone meet the limit of 3. The
        // one-second steps give them distinct ages.
        open.push_back(sessions.open({"u" + std::to_string(i), Role::Viewer}));
        clock.t += std::chrono::seconds(1);
    }
    EXPECT_FALSE(sessions.find(open[0]));
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(sessions.find(open[static_cast<std::size_t>(i)])) << i;
}

TEST(LoginBrake, WaitsGrowByNameAndByAddress)
{
    FakeClock clock;
    central::LoginBrake brake(clock.fn());
    for (int i = 0; i < central::LoginBrake::kFreeAttempts; ++i) {
        // The wait is asked for before each failure, so the free attempts cost nothing; the
        // failure that uses up the last of them starts a wait of 1 s.
        EXPECT_EQ(brake.wait("ivanov", "10.0.0.1").count(), 0) << i;
        brake.failed("ivanov", "10.0.0.1");
    }
    EXPECT_EQ(brake.wait("ivanov", "10.0.0.9").count(), 1);  // the name, from anywhere
    EXPECT_EQ(brake.wait("IVANOV", "10.0.0.9").count(), 1);  // in any case
    EXPECT_EQ(brake.wait("petrova", "10.0.0.1").count(), 1); // the address, for any name
    EXPECT_EQ(brake.wait("petrova", "10.0.0.2").count(), 0);
    clock.t += std::chrono::seconds(1);
    EXPECT_EQ(brake.wait("ivanov", "10.0.0.1").count(), 0);
    // One failure past the free ones doubles the wait, from 1 s to 2 s.
    brake.failed("ivanov", "10.0.0.1");
    EXPECT_EQ(brake.wait("ivanov", "10.0.0.1").count(), 2);
    for (int i = 0; i < 20; ++i) {
        // 61 s outlasts even the longest wait of 60 s but is far too short for the count to be
        // forgotten, so it keeps growing.
        clock.t += std::chrono::seconds(61);
        brake.failed("ivanov", "10.0.0.1");
    }
    EXPECT_EQ(brake.wait("ivanov", "10.0.0.1").count(), 60); // no longer than a minute
    // A success clears the name only; otherwise one good login would wipe out the failures counted
    // against its address.
    brake.succeeded("ivanov");
    EXPECT_EQ(brake.wait("ivanov", "10.0.0.2").count(), 0);
    EXPECT_EQ(brake.wait("ivanov", "10.0.0.1").count(), 60); // the address still waits
    clock.t += std::chrono::minutes(16);
    brake.failed("x", "10.0.0.1"); // a quiet quarter of an hour forgot the count
    EXPECT_EQ(brake.wait("y", "10.0.0.1").count(), 0);
}

TEST(Headers, BasicCredentialsAndCookies)
{
    const auto ok = central::basicCredentials("Basic aXZhbm92OnPQtdC60YDQtdGCOjE=");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->first, "ivanov");
    // The password itself holds a colon, so only the first colon may separate it from the name.
    EXPECT_EQ(ok->second, "sекрет:1");
    EXPECT_TRUE(central::basicCredentials("basic YTo="));
    for (const char* bad : {"", "Bearer abc", "Basic", "Basic !!!!", "Basic YWJj", "Basic YTo"})
        EXPECT_FALSE(central::basicCredentials(bad)) << bad;

    EXPECT_EQ(central::cookieValue("a=1; centre_session=tok; b=2", "centre_session"), "tok");
    // A cookie that is present but empty gives an empty string, not the missing value that an
    // absent one gives.
    EXPECT_EQ(central::cookieValue("centre_session=", "centre_session"), "");
    EXPECT_FALSE(central::cookieValue("xcentre_session=tok; centre_sessionx=1", "centre_session"));
    EXPECT_FALSE(central::cookieValue("", "centre_session"));
}

} // namespace
