// Logins of the page and the API: the users file that scripts/central_users.py
// writes, the sessions of the page, and the brake on password guessing.
//
// The users file has one login a line, "NAME:ROLE:pbkdf2-sha256$ITER$SALT$HASH"
// (salt and hash in base64); ROLE is "viewer" (reads) or "engineer" (reads
// and acknowledges). The file is read again when it changes (its mtime, size
// or inode) and on reload(); a file that cannot be read or holds a bad line
// leaves the logins read before in force, and says why.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace central {

enum class Role { Viewer, Engineer };
const char* roleName(Role role);

struct Login {
    std::string user;
    Role role = Role::Viewer;
};

struct WebUser {
    std::string name;
    Role role = Role::Viewer;
    int iterations = 0;
    std::string salt; // raw bytes
    std::string hash; // raw bytes: PBKDF2-HMAC-SHA256 of the password
};

struct UsersParse {
    std::vector<WebUser> users;
    std::vector<std::string> errors; // "line N: …"; empty: every line was good
};
UsersParse parseUsers(std::string_view text);

// True when password is the one user's line was made from (constant time in
// the hash compare).
bool passwordMatches(const WebUser& user, std::string_view password);

using AuthLog = std::function<void(const std::string&)>;

class WebUsers {
public:
    explicit WebUsers(std::string path, AuthLog log = {});

    // Reads the file now; false (and a log line) when it could not be used.
    bool reload();
    // The login for name and password, or nothing. A verified pair is kept
    // (as a keyed digest, never the password) until the file changes, so that
    // a program sending Basic credentials with every request does not pay
    // the key derivation each time.
    std::optional<Login> verify(const std::string& name, std::string_view password);
    // The user's role now, or nothing once the user left the file.
    std::optional<Role> roleOf(const std::string& name);
    std::size_t count();

private:
    void reloadIfChanged();
    std::string cacheKey(const std::string& name, std::string_view password) const;

    const std::string m_path;
    AuthLog m_log;
    std::mutex m_mutex;
    std::map<std::string, WebUser> m_users;
    std::map<std::string, Role> m_verified; // cacheKey → role
    std::string m_cacheSecret;
    struct Stamp {
        std::int64_t mtimeNs = -1;
        std::int64_t size = -1;
        std::uint64_t inode = 0;
        bool operator==(const Stamp&) const = default;
    } m_stamp;
    std::chrono::steady_clock::time_point m_lastLook{};
    bool m_good = false; // the last read of the file was used
};

// The page's sessions: a random token (the cookie) → the login, ended by
// logout, by an idle time, by a longest life, or when the user leaves the
// users file or changes role.
class Sessions {
public:
    using Clock = std::chrono::steady_clock;
    struct Options {
        std::chrono::seconds idle{std::chrono::hours(8)};
        std::chrono::seconds longest{std::chrono::hours(24)};
        std::size_t most = 10000; // beyond this the oldest session ends
    };
    explicit Sessions(Options options, std::function<Clock::time_point()> now = Clock::now);
    Sessions() : Sessions(Options{}) {}

    std::string open(const Login& login);
    std::optional<Login> find(const std::string& token);
    void close(const std::string& token);
    std::chrono::seconds longest() const { return m_options.longest; }

private:
    struct Entry {
        Login login;
        Clock::time_point opened, used;
    };
    Options m_options;
    std::function<Clock::time_point()> m_now;
    std::mutex m_mutex;
    std::map<std::string, Entry> m_entries;
};

// Failed logins, counted by user name and by peer address: after a few, the
// next attempt of that name or from that address waits, twice as long with
// every further failure (up to a minute); a success clears the name's count.
class LoginBrake {
public:
    using Clock = std::chrono::steady_clock;
    explicit LoginBrake(std::function<Clock::time_point()> now = Clock::now);

    // Zero: go ahead; otherwise how long the asker must wait.
    std::chrono::seconds wait(const std::string& user, const std::string& peer);
    void failed(const std::string& user, const std::string& peer);
    void succeeded(const std::string& user);

    static constexpr int kFreeAttempts = 3;

private:
    struct Count {
        int failures = 0;
        Clock::time_point last{};
    };
    std::chrono::seconds waitOf(const Count& c, Clock::time_point now) const;
    void note(std::map<std::string, Count>& m, const std::string& key, Clock::time_point now);

    std::function<Clock::time_point()> m_now;
    std::mutex m_mutex;
    std::map<std::string, Count> m_byUser, m_byPeer;
};

// The credentials of a "Basic" Authorization header, if it is one.
std::optional<std::pair<std::string, std::string>> basicCredentials(std::string_view header);
// The value of one cookie in a Cookie header.
std::optional<std::string> cookieValue(std::string_view header, std::string_view name);

} // namespace central
