/*
 * Decides who is logged in: it reads the users file, checks passwords against it, keeps sessions
 * in memory and slows down repeated failures. Text from the file goes through parseUsers into the
 * map of WebUsers, whose verify turns a name and password into a Login; Sessions exchanges such a
 * Login for a token and back. LoginBrake only counts what it is told, so its caller has to ask
 * wait before an attempt and report the outcome afterwards. The three classes do not call each
 * other, and each guards its own state with its own mutex. Two free functions take credentials and
 * cookies out of request headers.
 */
#include "central/web_auth.h"

#include "central/text_blanks.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace central {

namespace {

// Both bounds are themselves allowed. The upper one limits how much work a single line of the file
// can demand for each password check.
constexpr int kMinIterations = 1000;
constexpr int kMaxIterations = 10'000'000;
constexpr std::size_t kMaxUsersFileBytes = 1 << 20;
// How often the file's stamp is looked at, at most.
constexpr auto kLookEvery = std::chrono::seconds(1);

// Strict base64: nothing for empty input or a length that is not a multiple of 4. "QUI=" decodes
// to 3 bytes, one of them from the padding, and is cut to the 2 bytes "AB".
std::optional<std::string> fromBase64(std::string_view s)
{
    if (s.empty() || s.size() % 4 != 0)
        return std::nullopt;
    std::string out(s.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
        reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    if (n < 0)
        return std::nullopt;
    // The block decoder counts the padding as zero bytes.
    std::size_t pad = 0;
    while (pad < 2 && s[s.size() - 1 - pad] == '=')
        ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// Throws when the generator fails, so that a buffer still full of zeros cannot become a token or a
// secret.
std::string randomBytes(std::size_t n)
{
    std::string out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("could not draw random bytes");
    return out;
}

std::string hex(std::string_view bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Taken as unsigned char, because a negative char shifted right would index before the digits.
    // Byte 0xAF gives "af".
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The line's fields or why not.
std::optional<WebUser> parseLine(std::string_view line, std::string& why)
{
    const std::size_t a = line.find(':');
    // Only the first two colons separate fields, so a login cannot contain one. A missing first
    // colon is passed on as npos, and one test then covers both.
    const std::size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
    if (b == std::string_view::npos) {
        why = "expected \"NAME:ROLE:HASH\"";
        return std::nullopt;
    }
    WebUser u;
    u.name = std::string(line.substr(0, a));
    const std::string_view role = line.substr(a + 1, b - a - 1);
    const std::string_view hash = line.substr(b + 1);
    if (u.name.empty()) {
        why = "empty login";
        return std::nullopt;
    }
    if (role == "viewer") {
        u.role = Role::Viewer;
    } else if (role == "engineer") {
        u.role = Role::Engineer;
    } else {
        why = "unrecognized role \"" + std::string(role) + "\"";
        return std::nullopt;
    }
    constexpr std::string_view scheme = "pbkdf2-sha256$";
    if (hash.substr(0, scheme.size()) != scheme) {
        why = "unrecognized hash scheme (pbkdf2-sha256 expected)";
        return std::nullopt;
    }
    std::string_view rest = hash.substr(scheme.size());
    const std::size_t c = rest.find('$');
    const std::size_t d = c == std::string_view::npos ? c : rest.find('$', c + 1);
    if (d == std::string_view::npos) {
        why = "expected \"pbkdf2-sha256$ITER$SALT$HASH\"";
        return std::nullopt;
    }
    const std::string_view iter = rest.substr(0, c);
    // from_chars stops at the first character that is no digit, so the end pointer is compared
    // too: "2000x" is refused, not read as 2000.
    const auto r = std::from_chars(iter.data(), iter.data() + iter.size(), u.iterations);
    if (iter.empty() || r.ec != std::errc() || r.ptr != iter.data() + iter.size() || u.iterations < kMinIterations
        || u.iterations > kMaxIterations) {
        why = "invalid iteration count \"" + std::string(iter) + "\"";
        return std::nullopt;
    }
    const auto salt = fromBase64(rest.substr(c + 1, d - c - 1));
    const auto digest = fromBase64(rest.substr(d + 1));
    // 32 bytes is the length passwordMatches derives; a hash of another length could not match any
    // password.
    if (!salt || salt->empty() || !digest || digest->size() != 32) {
        why = "invalid salt or hash (base64, a 32-byte hash)";
        return std::nullopt;
    }
    u.salt = *salt;
    u.hash = *digest;
    return u;
}

// Changes ASCII letters only, whatever the locale; the bytes of UTF-8 names pass through as they
// are.
std::string lowerCase(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

} // namespace

const char* roleName(Role role) { return role == Role::Engineer ? "engineer" : "viewer"; }

// Goes on after a bad line, so one pass reports all of them. The good lines are returned as well;
// it is for the caller to refuse the whole when errors is not empty.
UsersParse parseUsers(std::string_view text)
{
    UsersParse out;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = trimBlanks(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Counted before blank lines and comments are skipped, so the number agrees with what an
        // editor shows.
        ++number;
        if (line.empty() || line.front() == '#')
            continue;
        std::string why;
        auto u = parseLine(line, why);
        if (!u) {
            out.errors.push_back("line " + std::to_string(number) + ": " + why);
            continue;
        }
        // Names are compared with their case: "Anna" and "anna" are two logins here, though
        // LoginBrake counts them as one.
        if (std::any_of(out.users.begin(), out.users.end(), [&](const WebUser& o) { return o.name == u->name; })) {
            out.errors.push_back("line " + std::to_string(number) + ": login \"" + u->name + "\" given twice");
            continue;
        }
        out.users.push_back(std::move(*u));
    }
    return out;
}

bool passwordMatches(const WebUser& user, std::string_view password)
{
    unsigned char derived[32];
    // The length is checked first because the compare below reads 32 bytes of the hash. A failed
    // derivation counts as a wrong password.
    if (user.hash.size() != sizeof derived
        || PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
               reinterpret_cast<const unsigned char*>(user.salt.data()), static_cast<int>(user.salt.size()),
               user.iterations, EVP_sha256(), sizeof derived, derived)
            != 1)
        return false;
    return CRYPTO_memcmp(derived, user.hash.data(), sizeof derived) == 0;
}

// The secret is drawn anew for each object, so cache keys mean nothing outside it.
WebUsers::WebUsers(std::string path, AuthLog log)
    : m_path(std::move(path)), m_log(std::move(log)), m_cacheSecret(randomBytes(32))
{
}

bool WebUsers::reload()
{
    std::lock_guard lock(m_mutex);
    // Both are reset: the first lifts the once-a-second limit, the second makes the stamp differ
    // from that of an unchanged file, which is then read again.
    m_lastLook = {};
    m_stamp = {};
    reloadIfChanged();
    return m_good;
}

// The caller must hold m_mutex, which is not recursive. New logins replace the old ones only after
// the whole file has parsed without an error; every earlier return leaves m_users and m_verified
// as they were.
void WebUsers::reloadIfChanged()
{
    const auto now = std::chrono::steady_clock::now();
    if (m_lastLook != std::chrono::steady_clock::time_point{} && now - m_lastLook < kLookEvery)
        return;
    m_lastLook = now;
    struct stat st {};
    const auto say = [this](const std::string& line) {
        if (m_log)
            m_log(line);
    };
    if (::stat(m_path.c_str(), &st) != 0) {
        // Size -2 marks a failure already logged, so a file that stays missing gives one line and
        // not one every second.
        if (m_stamp.size != -2)
            say("could not read the users file \"" + m_path + "\": " + std::strerror(errno)
                + (m_users.empty() ? "" : "; the logins read before stay"));
        // No real file has this stamp, so one that comes back is read even if it is the same as
        // before.
        m_stamp = {-1, -2, 0};
        m_good = false;
        return;
    }
    const Stamp stamp{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                      static_cast<std::int64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino)};
    if (stamp == m_stamp)
        return;
    // Stored before the file is read: an unusable file is reported once and not tried again until
    // it changes or reload() is called.
    m_stamp = stamp;
    m_good = false;
    if (st.st_size > static_cast<off_t>(kMaxUsersFileBytes)) {
        say("cannot use the users file \"" + m_path + "\": larger than 1 MiB");
        return;
    }
    std::ifstream in(m_path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    if (!in.good() && !in.eof()) {
        say("could not read the users file \"" + m_path + "\"");
        return;
    }
    UsersParse parsed = parseUsers(text);
    if (!parsed.errors.empty()) {
        for (const std::string& e : parsed.errors)
            say("users file \"" + m_path + "\", " + e);
        say("cannot use the users file \"" + m_path + "\": "
            + (m_users.empty() ? std::string("no logins until it is mended") : "the logins read before stay"));
        return;
    }
    m_users.clear();
    for (WebUser& u : parsed.users)
        m_users.emplace(u.name, std::move(u));
    // A remembered pair may rest on a password or role that the new file no longer has.
    m_verified.clear();
    m_good = true;
    say("read " + std::to_string(m_users.size()) + " logins from \"" + m_path + "\"");
}

std::string WebUsers::cacheKey(const std::string& name, std::string_view password) const
{
    // The zero byte marks where the name ends; without it "ab" with "c" and "a" with "bc" would
    // give the same key.
    const std::string message = name + '\0' + std::string(password);
    unsigned char mac[32];
    unsigned int length = sizeof mac;
    HMAC(EVP_sha256(), m_cacheSecret.data(), static_cast<int>(m_cacheSecret.size()),
        reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac, &length);
    return std::string(reinterpret_cast<const char*>(mac), length);
}

// Looks in the cache under the lock, then derives the key from a copy of the user with the lock
// released, so that other requests need not wait for the slow part. The lock is taken again to
// store the result.
std::optional<Login> WebUsers::verify(const std::string& name, std::string_view password)
{
    const std::string key = cacheKey(name, password);
    WebUser user;
    {
        std::lock_guard lock(m_mutex);
        // Must come before the cache lookup, since a changed file empties the cache.
        reloadIfChanged();
        if (const auto it = m_verified.find(key); it != m_verified.end())
            return Login{name, it->second};
        const auto it = m_users.find(name);
        if (it == m_users.end()) {
            user = WebUser{};
        } else {
            user = it->second;
        }
    }
    // An unknown name costs as much as a wrong password: a made-up user
    // with the usual work.
    if (user.name.empty()) {
        // The hash has the full 32 bytes because passwordMatches would otherwise return before
        // doing the work. The result is ignored.
        static const WebUser decoy{"", Role::Viewer, 200000, std::string(16, 'x'), std::string(32, '\0')};
        passwordMatches(decoy, password);
        return std::nullopt;
    }
    if (!passwordMatches(user, password))
        return std::nullopt;
    std::lock_guard lock(m_mutex);
    // Unless the file changed meanwhile.
    const auto it = m_users.find(name);
    // Another hash under the same name means the password was set anew during the derivation, so
    // the old one is not accepted or remembered.
    if (it == m_users.end() || it->second.hash != user.hash)
        return std::nullopt;
    // The cache is emptied as a whole when it grows too large; each pair then costs one derivation
    // again at its next use.
    if (m_verified.size() > 10000)
        m_verified.clear();
    m_verified[key] = user.role;
    return Login{name, user.role};
}

// Looks at the file first, so a removed user or a changed role shows after about a second. The
// cache of verified pairs is not consulted.
std::optional<Role> WebUsers::roleOf(const std::string& name)
{
    std::lock_guard lock(m_mutex);
    reloadIfChanged();
    const auto it = m_users.find(name);
    if (it == m_users.end())
        return std::nullopt;
    return it->second.role;
}

std::size_t WebUsers::count()
{
    std::lock_guard lock(m_mutex);
    reloadIfChanged();
    return m_users.size();
}

Sessions::Sessions(Options options, std::function<Clock::time_point()> now)
    : m_options(options), m_now(std::move(now))
{
}

std::string Sessions::open(const Login& login)
{
    // 256 bits: the cookie is the whole of the session's secret.
    const std::string token = hex(randomBytes(32));
    const auto now = m_now();
    std::lock_guard lock(m_mutex);
    // Expired sessions are otherwise removed only when their own token is looked up, so abandoned
    // ones are swept out here.
    for (auto it = m_entries.begin(); it != m_entries.end();)
        it = now - it->second.used > m_options.idle || now - it->second.opened > m_options.longest
            ? m_entries.erase(it) : std::next(it);
    // Makes room before inserting, so the new session is not the one that goes. The age is counted
    // from the opening, not the last use. The floor of 1 lets the loop end when most is 0.
    while (m_entries.size() >= std::max<std::size_t>(1, m_options.most)) {
        const auto oldest = std::min_element(m_entries.begin(), m_entries.end(),
            [](const auto& a, const auto& b) { return a.second.opened < b.second.opened; });
        m_entries.erase(oldest);
    }
    m_entries[token] = Entry{login, now, now};
    return token;
}

// A hit renews the idle time but not the opening time: with the default options a session used
// every hour still ends after 24 hours. Exactly at a limit it is still valid.
std::optional<Login> Sessions::find(const std::string& token)
{
    const auto now = m_now();
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.find(token);
    if (it == m_entries.end())
        return std::nullopt;
    if (now - it->second.used > m_options.idle || now - it->second.opened > m_options.longest) {
        m_entries.erase(it);
        return std::nullopt;
    }
    it->second.used = now;
    return it->second.login;
}

void Sessions::close(const std::string& token)
{
    std::lock_guard lock(m_mutex);
    m_entries.erase(token);
}

LoginBrake::LoginBrake(std::function<Clock::time_point()> now) : m_now(std::move(now)) {}

// The third failure brings a pause of 1 second, the fourth 2, the eighth 32, and from the ninth on
// 64 is cut to 60. Limiting the doublings also keeps the shift within an int however many failures
// there are.
std::chrono::seconds LoginBrake::waitOf(const Count& c, Clock::time_point now) const
{
    if (c.failures < kFreeAttempts)
        return std::chrono::seconds(0);
    const int doublings = std::min(c.failures - kFreeAttempts, 6);
    const auto pause = std::chrono::seconds(std::min(60, 1 << doublings));
    const auto until = c.last + pause;
    if (now >= until)
        return std::chrono::seconds(0);
    // Rounded up, because zero means go ahead: 300 ms left is reported as 1 second.
    return std::chrono::ceil<std::chrono::seconds>(until - now);
}

// The longer of the two pauses counts. Asking changes no count, so an attempt turned away here
// does not lengthen the pause unless the caller reports it through failed.
std::chrono::seconds LoginBrake::wait(const std::string& user, const std::string& peer)
{
    const auto now = m_now();
    std::lock_guard lock(m_mutex);
    std::chrono::seconds w{0};
    if (const auto it = m_byUser.find(lowerCase(user)); it != m_byUser.end())
        w = std::max(w, waitOf(it->second, now));
    if (const auto it = m_byPeer.find(peer); it != m_byPeer.end())
        w = std::max(w, waitOf(it->second, now));
    return w;
}

// The caller holds m_mutex. Only stale counts are swept, so the map can stay above 10000 while
// many keys are recent.
void LoginBrake::note(std::map<std::string, Count>& m, const std::string& key, Clock::time_point now)
{
    // A count forgotten after a quiet quarter of an hour; the map kept small.
    if (m.size() > 10000)
        for (auto it = m.begin(); it != m.end();)
            it = now - it->second.last > std::chrono::minutes(15) ? m.erase(it) : std::next(it);
    Count& c = m[key];
    // Measured from the latest failure, not the first, so failures ten minutes apart keep adding
    // up. A new key starts from zero in either case.
    if (now - c.last > std::chrono::minutes(15))
        c.failures = 0;
    ++c.failures;
    c.last = now;
}

void LoginBrake::failed(const std::string& user, const std::string& peer)
{
    const auto now = m_now();
    std::lock_guard lock(m_mutex);
    note(m_byUser, lowerCase(user), now);
    note(m_byPeer, peer, now);
}

void LoginBrake::succeeded(const std::string& user)
{
    std::lock_guard lock(m_mutex);
    // The peer's count stays, so one good login does not wipe out failures against other names
    // from the same address.
    m_byUser.erase(lowerCase(user));
}

// "Basic YTpi" gives "a" and "b". The scheme is accepted in any case, and a header with nothing
// after it is too short once its blanks are trimmed.
std::optional<std::pair<std::string, std::string>> basicCredentials(std::string_view header)
{
    header = trimBlanks(header);
    if (header.size() < 6 || lowerCase(std::string(header.substr(0, 6))) != "basic ")
        return std::nullopt;
    const auto decoded = fromBase64(trimBlanks(header.substr(6)));
    if (!decoded)
        return std::nullopt;
    // The first colon separates, so a password may contain colons but a name may not.
    const std::size_t colon = decoded->find(':');
    if (colon == std::string::npos)
        return std::nullopt;
    return std::make_pair(decoded->substr(0, colon), decoded->substr(colon + 1));
}

// The first cookie of that name wins, and names are compared with their case. Only the first
// equals sign separates: asked for "sid", "a=1; sid=x=y" gives "x=y". Parts without one are
// skipped.
std::optional<std::string> cookieValue(std::string_view header, std::string_view name)
{
    while (!header.empty()) {
        const std::size_t end = header.find(';');
        const std::string_view part = trimBlanks(header.substr(0, end));
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        const std::size_t eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name)
            return std::string(part.substr(eq + 1));
    }
    return std::nullopt;
}

} // namespace central
