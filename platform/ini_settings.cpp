/*
 * Reads and writes single values in one group of an INI file. Nothing is cached: a read parses the
 * whole file and decodes the value found, and a write reads the file, exchanges or adds one line
 * and puts the whole text back under a rename. Parsing keeps the original text of each line, so
 * comments, other groups and foreign values survive a write. Names and values have separate
 * encodings, and each encoder must stay matched to its decoder.
 */
#include "platform/ini_settings.h"

#include "platform/posix_io.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

constexpr std::string_view kGroup = "Settings";
constexpr char kHex[] = "0123456789ABCDEF";

// The newline is left out because lines are already cut at it; the carriage return is in, so that
// files with CRLF endings read the same.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Returns -1 for anything but a hex digit; callers use this as the test as well.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string& out, std::uint32_t cp)
{
    // Surrogates and numbers past the end of Unicode have no UTF-8 form and become the replacement
    // character.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // Two bytes carry 5 and 6 bits: U+041B gives D0 9B.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Group and key names in the file: "%XX" and "%UXXXX" stand for characters
// outside letters, digits and "_-.", a backslash for "/".
std::string decodeName(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\') {
            out += '/';
            continue;
        }
        if (s[i] == '%') {
            const bool wide = i + 1 < s.size() && s[i + 1] == 'U';
            const std::size_t digits = wide ? 4 : 2;
            const std::size_t first = i + 1 + (wide ? 1 : 0);
            std::uint32_t cp = 0;
            // An escape that is cut short or holds a wrong digit is no error: the "%" is copied as
            // it stands and the rest follows as plain text.
            bool ok = first + digits <= s.size();
            for (std::size_t k = 0; ok && k < digits; ++k) {
                const int h = hexValue(s[first + k]);
                ok = h >= 0;
                cp = cp * 16 + static_cast<std::uint32_t>(h < 0 ? 0 : h);
            }
            if (ok) {
                appendUtf8(out, cp);
                // Stops on the last digit, since the loop's own step moves past it.
                i = first + digits - 1;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// One parsed line of the file: its group and, for a key line, the key and
// the raw text after "=".
struct Line {
    // This view and raw point into the text given to parse(), which must outlive the line.
    std::string_view text;
    std::string group;  // decoded
    bool isKey = false;
    std::string key;    // decoded
    std::string_view raw;
};

// Returns a Line for every line of the text, blank lines and comments too, because iniReplace()
// rebuilds the file from them.
std::vector<Line> parse(std::string_view text)
{
    std::vector<Line> lines;
    // Keys before the first group header belong to this group.
    std::string group = "General";
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        Line l;
        l.text = text.substr(at, end - at);
        at = end + 1;
        const std::string_view t = trimmed(l.text);
        // A header without its closing bracket leaves the group as it was and is not taken for a
        // key.
        if (t.size() >= 2 && t.front() == '[') {
            const std::size_t close = t.find(']');
            if (close != std::string_view::npos)
                group = decodeName(t.substr(1, close - 1));
        } else if (!t.empty() && t.front() != ';' && t.front() != '#') {
            const std::size_t eq = t.find('=');
            // A line that starts with "=" has no name and is kept as mere text.
            if (eq != std::string_view::npos && eq > 0) {
                l.isKey = true;
                l.key = decodeName(trimmed(t.substr(0, eq)));
                l.raw = t.substr(eq + 1);
            }
        }
        // Set after the header has been read, so a header line already carries the group it opens.
        l.group = group;
        lines.push_back(std::move(l));
    }
    return lines;
}

std::string encodeName(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
            || c == '.') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c == '/') {
            out += '\\';
            ++i;
            continue;
        }
        // One UTF-8 character; a stray byte stands for itself.
        std::uint32_t cp = c;
        // The lead byte tells the length of a sequence of two or three bytes; other bytes are
        // taken singly.
        std::size_t n = 1;
        if (c >= 0xC0 && c < 0xE0)
            cp = c & 0x1F, n = 2;
        else if (c >= 0xE0 && c < 0xF0)
            cp = c & 0x0F, n = 3;
        // A sequence cut off by the end of the name is written byte by byte, so the loop below
        // does not read past the end.
        if (i + n > s.size())
            n = 1, cp = c;
        for (std::size_t k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        // A space becomes "%20" and U+041B "%U041B". Three bytes of UTF-8 carry at most 16 bits,
        // so four digits are enough.
        if (cp <= 0xFF) {
            out += '%';
            out += kHex[cp / 16];
            out += kHex[cp % 16];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kHex[(cp >> shift) & 0xF];
        }
    }
    return out;
}

// No value means the file could not be opened, while an empty file gives an empty text.
std::optional<std::string> readFile(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buf[8192];
    for (;;) {
        // A buffer that is not filled is taken as the end of the file.
        const IoResult n = readAll(fd, buf, sizeof buf);
        text.append(buf, n.done);
        // No settings file is anywhere near this large.
        if (n.done < sizeof buf || text.size() > (16u << 20))
            break;
    }
    ::close(fd);
    return text;
}

// Written under a temporary name and renamed over the file, so that a
// reader never meets half a file and a full disk leaves the old one whole.
std::string writeFile(const std::filesystem::path& path, const std::string& text)
{
    // With an error code the call does not throw; if the directory could not be made, opening the
    // file below fails and reports it.
    std::error_code ec;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), ec);
    // The temporary file lies in the same directory, as a rename works only within one file
    // system. The process number keeps two programs from sharing the name.
    const std::string temp = path.string() + "." + std::to_string(::getpid()) + ".tmp";
    // A fresh file of our own: whatever lies at the temporary name (one left by
    // a crash, or a link planted there) is not written through.
    ::unlink(temp.c_str());
    // With O_EXCL the call fails if something turns up at the name after the unlink, instead of
    // opening it.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::string(std::strerror(errno));
    if (const IoResult w = writeAll(fd, text.data(), text.size()); w.error != 0) {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::strerror(w.error);
    }
    // Closing can still report a failed write, so the rename is tried only after it succeeds.
    if (::close(fd) != 0 || std::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved first, because the unlink may change errno.
        const int e = errno;
        ::unlink(temp.c_str());
        return std::strerror(e);
    }
    // An empty text means success; each failure above returns the system's message.
    return {};
}

} // namespace

std::string iniEncodeValue(std::string_view value)
{
    std::string out;
    // A leading "@" marks a typed value in the file, so a text that begins with one gets a second:
    // "@x" is stored as "@@x", and iniDecodeValue() takes one off again.
    if (!value.empty() && value.front() == '@')
        out += '@';
    bool quote = false;
    bool escapeNextIfHex = false;
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ';' || c == ',' || c == '=')
            quote = true;
        // A hex digit right after a numeric escape would be read as part of it.
        if (escapeNextIfHex && hexValue(ch) >= 0) {
            // The flag stays set after this, since the next digit could extend this escape too: a
            // zero byte followed by "12" is written as \0\x31\x32.
            out += "\\x";
            out += kHex[c / 16];
            out += kHex[c % 16];
            continue;
        }
        escapeNextIfHex = false;
        switch (c) {
        case '\0': out += "\\0"; escapeNextIfHex = true; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"':
        case '\\':
            out += '\\';
            out += ch;
            break;
        default:
            // Other control characters take the numeric form. Bytes from 0x80 up go out unchanged,
            // so UTF-8 text stays readable in the file.
            if (c < 0x20) {
                out += "\\x";
                out += kHex[c / 16];
                out += kHex[c % 16];
                escapeNextIfHex = true;
            } else {
                out += ch;
            }
        }
    }
    // Without quotes the decoder would split the value at a comma and drop blanks at its ends.
    // Quotes within the text are escaped already, so the outer pair stays unambiguous.
    if (quote || (!out.empty() && (out.front() == ' ' || out.back() == ' ')))
        out = '"' + out + '"';
    return out;
}

// Three results must be told apart: a text, an empty text for a list, and no value for typed
// entries that hold no text.
std::optional<std::string> iniDecodeValue(std::string_view raw)
{
    raw = trimmed(raw);
    // Parts separated by unquoted commas make a list; a list of one part is text.
    std::vector<std::string> parts(1);
    bool quoted = false;
    std::string pendingBlanks; // kept only when text follows within the part
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char ch = raw[i];
        std::string& part = parts.back();
        // Quotes only switch the mode and may stand in the middle of a part: a "b" reads as a b,
        // with the blank before the quote kept.
        if (ch == '"') {
            quoted = !quoted;
            part += pendingBlanks;
            pendingBlanks.clear();
            continue;
        }
        if (!quoted && ch == ',') {
            parts.emplace_back();
            pendingBlanks.clear();
            continue;
        }
        // Blanks at the start of a part are dropped, later ones are held back until more text
        // follows, so those at the end disappear.
        if (!quoted && isBlank(ch)) {
            if (!part.empty())
                pendingBlanks += ch;
            continue;
        }
        part += pendingBlanks;
        pendingBlanks.clear();
        // A backslash that ends the value has nothing to escape and stands for itself.
        if (ch != '\\' || i + 1 >= raw.size()) {
            part += ch;
            continue;
        }
        const char e = raw[++i];
        switch (e) {
        case 'a': part += '\a'; break;
        case 'b': part += '\b'; break;
        case 'f': part += '\f'; break;
        case 'n': part += '\n'; break;
        case 'r': part += '\r'; break;
        case 't': part += '\t'; break;
        case 'v': part += '\v'; break;
        case 'x': {
            std::uint32_t cp = 0;
            // The escape takes as many hex digits as follow, which is why the encoder escapes a
            // digit after it. The limit ends the loop before the number can overflow 32 bits; too
            // large a number becomes the replacement character.
            while (i + 1 < raw.size() && hexValue(raw[i + 1]) >= 0 && cp <= 0x10FFFF)
                cp = cp * 16 + static_cast<std::uint32_t>(hexValue(raw[++i]));
            appendUtf8(part, cp);
            break;
        }
        default:
            // Up to 7 the digits are octal: \101 is 65, the letter A, and the encoder's \0 is read
            // here.
            if (e >= '0' && e <= '7') {
                std::uint32_t cp = static_cast<std::uint32_t>(e - '0');
                while (i + 1 < raw.size() && raw[i + 1] >= '0' && raw[i + 1] <= '7' && cp <= 0x10FFFF)
                    cp = cp * 8 + static_cast<std::uint32_t>(raw[++i] - '0');
                appendUtf8(part, cp);
            } else {
                part += e; // \" \\ \; \, and anything else stand for themselves
            }
        }
    }
    if (parts.size() > 1)
        return std::string(); // a list of several values reads as no text
    // The "@" forms are told apart after the quotes and escapes are taken
    // off: a quoted "@@x;" is the text "@x;", as the window's store reads it.
    std::string& v = parts.front();
    // Must come before the typed forms: the text "@String(a)" is stored with two "@" and has to
    // come back as text, not as its inner part.
    if (v.size() >= 2 && v[0] == '@' && v[1] == '@')
        return v.substr(1);
    if (!v.empty() && v.front() == '@' && v.back() == ')') {
        // Cuts off the prefix and the closing bracket: "@ByteArray(abc)" has 15 characters, 11 of
        // them prefix, which leaves 15 - 11 - 1 = 3.
        for (const std::string_view typed : {std::string_view("@String("), std::string_view("@ByteArray(")})
            if (v.compare(0, typed.size(), typed) == 0)
                return v.substr(typed.size(), v.size() - typed.size() - 1);
        if (v == "@Invalid()")
            return std::nullopt;
        for (const std::string_view typed : {std::string_view("@Variant("),
                 std::string_view("@DateTime("), std::string_view("@Rect("), std::string_view("@Size("),
                 std::string_view("@Point(")})
            if (v.compare(0, typed.size(), typed) == 0)
                return std::nullopt; // a value of another type, no text
    }
    return std::move(v);
}

std::optional<std::string> iniLookup(std::string_view text, std::string_view group, std::string_view key)
{
    std::optional<std::string_view> raw;
    // The last of several equal keys wins, and iniReplace() changes that same one. The view stays
    // valid after the parsed lines are gone, because it points into the caller's text.
    for (const Line& l : parse(text))
        if (l.isKey && l.group == group && l.key == key)
            raw = l.raw;
    if (!raw)
        return std::nullopt;
    return iniDecodeValue(*raw);
}

std::string iniReplace(std::string_view text, std::string_view group, std::string_view key, std::string_view encoded)
{
    const std::vector<Line> lines = parse(text);
    // Only the name is encoded here; the value must arrive encoded, or a newline in it would break
    // the file into wrong lines.
    const std::string newLine = encodeName(key) + "=" + std::string(encoded);
    std::ptrdiff_t replace = -1;
    std::ptrdiff_t lastInGroup = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].group != group)
            continue;
        const std::string_view t = trimmed(lines[i].text);
        if (!t.empty() && t.front() == '[') {
            // A header is the place to insert only while its group has no key yet; once a key was
            // seen, a second header of the same group does not move the place.
            if (lastInGroup < 0)
                lastInGroup = static_cast<std::ptrdiff_t>(i);
            continue;
        }
        if (lines[i].isKey) {
            // A new key goes right after the group's last key, ahead of any blank lines or
            // comments that come before the next group.
            lastInGroup = static_cast<std::ptrdiff_t>(i);
            if (lines[i].key == key)
                replace = static_cast<std::ptrdiff_t>(i);
        }
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto at = static_cast<std::ptrdiff_t>(i);
        if (at == replace) {
            out += newLine + "\n";
            continue;
        }
        // Other lines are copied with their original text. A last line without a newline gets one,
        // so that what follows starts on its own line.
        out += lines[i].text;
        out += '\n';
        if (replace < 0 && at == lastInGroup)
            out += newLine + "\n";
    }
    // The group does not occur at all, so it is added at the end, set off by a blank line unless
    // the text is empty or already ends in one.
    if (lastInGroup < 0) {
        if (!out.empty() && !trimmed(lines.back().text).empty())
            out += '\n';
        out += "[" + encodeName(group) + "]\n" + newLine + "\n";
    }
    return out;
}

IniSettings::IniSettings(std::filesystem::path path)
    : m_path(std::move(path))
{
}

// Returns an empty path when neither variable is usable, so the caller must be ready for that.
std::filesystem::path IniSettings::userFile(const Environment& env)
{
    std::filesystem::path base;
    // A relative XDG_CONFIG_HOME is passed over, as it would depend on the current directory, and
    // HOME is tried instead.
    if (const char* xdg = env("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = env("HOME"); home && *home)
        base = std::filesystem::path(home) / ".config";
    else
        return {};
    return base / "VELTON" / "ЛАРГ-Орвелло.conf";
}

// A file that cannot be opened, an absent key and a value of a non-text type all give no value.
std::optional<std::string> IniSettings::readString(std::string_view name) const
{
    std::lock_guard lock(m_mutex);
    const auto text = readFile(m_path);
    if (!text)
        return std::nullopt;
    return iniLookup(*text, kGroup, name);
}

void IniSettings::writeString(std::string_view name, std::string_view value)
{
    writeRaw(name, iniEncodeValue(value));
}

void IniSettings::writeInt(std::string_view name, std::int64_t value)
{
    // Digits and a minus sign need no escapes or quotes, so the number skips the encoder.
    writeRaw(name, std::to_string(value));
}

void IniSettings::writeRaw(std::string_view name, const std::string& encoded)
{
    // The lock covers reading, changing and writing as one step; otherwise two threads using this
    // object could each start from the same old text and one change would be lost.
    std::lock_guard lock(m_mutex);
    // A file that cannot be opened counts as empty, so the first write creates it with its group.
    const std::string text = readFile(m_path).value_or(std::string());
    // Each write replaces the error, so a success clears the message of an earlier failure.
    m_lastError = writeFile(m_path, iniReplace(text, kGroup, name, encoded));
}

std::string IniSettings::lastError() const
{
    std::lock_guard lock(m_mutex);
    return m_lastError;
}

} // namespace platform
