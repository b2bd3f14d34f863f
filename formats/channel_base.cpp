/*
 * Turns lines of the channel base into station channels, editor rows or list entries, and editor
 * rows back into lines. Reading goes from file bytes through decoding and splitLines to
 * splitChannelLine, which cuts fields 1 to 15 and leaves the rest for splitChannelTail; the
 * parsers then convert those fields in their own ways. Writing formats and encodes the whole set
 * of rows before the file is replaced. No conversion consults the process locale. The line and
 * tail splitters return views into their input, while the finished records own their strings.
 */
#include "formats/channel_base.h"

#include "formats/cp1251.h"
#include "formats/text_file.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace formats {

namespace {

// The delimiters that end fields 1 to 15, in line order.
constexpr char kDelimiters[15] = {'\\', '/', '(', ',', ')', ';', '[', '|', ']', '>', '<', '#', '$', ':', '~'};

// The six characters isspace accepts in the C locale, compared directly so that neither the locale
// nor a negative char value matters.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Skips blanks and reads an optional sign; returns true for a minus.
bool skipBlanksAndSign(std::string_view& t)
{
    while (!t.empty() && isBlank(t.front()))
        t.remove_prefix(1);
    bool negative = false;
    // At most one sign is taken, so "--3" leaves "-3" behind for the caller, which finds no digit
    // at its start.
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        negative = t.front() == '-';
        t.remove_prefix(1);
    }
    return negative;
}

// Whether a decimal number that did not fit a double was too large (rather
// than too small): the position of its first significant digit plus its exponent.
bool overflows(std::string_view t)
{
    // The power of ten of the first significant digit, before the exponent is added.
    long long magnitude = 0;
    std::size_t i = 0;
    long long intDigits = 0;
    while (i < t.size() && t[i] == '0')
        ++i;
    while (i < t.size() && isDigit(t[i])) {
        ++intDigits;
        ++i;
    }
    if (intDigits > 0) {
        // 250 has three integer digits, so its first digit stands for 10^2.
        magnitude = intDigits - 1;
        while (i < t.size() && (isDigit(t[i]) || t[i] == '.'))
            ++i;
    } else {
        if (i < t.size() && t[i] == '.')
            ++i;
        long long zeros = 0;
        while (i < t.size() && t[i] == '0') {
            ++zeros;
            ++i;
        }
        // .001 has two zeros after the point, so its first significant digit stands for 10^-3.
        magnitude = -(zeros + 1);
        while (i < t.size() && isDigit(t[i]))
            ++i;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        std::string_view e = t.substr(i + 1);
        bool negative = false;
        if (!e.empty() && (e.front() == '+' || e.front() == '-')) {
            negative = e.front() == '-';
            e.remove_prefix(1);
        }
        long long ex = 0;
        // Past 100000 the exponent stops growing while its digits are still consumed, so a long
        // run of digits cannot overflow ex.
        for (std::size_t k = 0; k < e.size() && isDigit(e[k]); ++k)
            ex = ex > 100000 ? ex : ex * 10 + (e[k] - '0');
        magnitude += negative ? -ex : ex;
    }
    // The sign alone is enough, because a double runs out of range only near 10^308 or far below
    // 10^-300: 1e400 gives 400, 1e-400 gives -400.
    return magnitude > 0;
}

int clampToInt32(long long v)
{
    constexpr long long lo = std::numeric_limits<std::int32_t>::min();
    constexpr long long hi = std::numeric_limits<std::int32_t>::max();
    return static_cast<int>(v < lo ? lo : v > hi ? hi : v);
}

std::string text(std::string_view v)
{
    return std::string(v);
}

void appendInt(std::string& out, long long v)
{
    // The longest long long takes 20 characters with its sign, so to_chars cannot run out of room
    // and its error code needs no test.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Splits `rest` at up to `count` further "~"; the last piece takes what is left.
// A missing "~" gives the rest to the piece it would end and leaves later ones empty.
void splitTilde(std::string_view rest, std::string_view* pieces, int count)
{
    for (int k = 0; k < count; ++k) {
        // The last piece is taken without a search, so any further "~" stays in it: "A~1~2~W~Z" in
        // four pieces ends with "W~Z".
        if (k == count - 1) {
            pieces[k] = rest;
            return;
        }
        const std::size_t p = rest.find('~');
        if (p == std::string_view::npos) {
            pieces[k] = rest;
            return;
        }
        pieces[k] = rest.substr(0, p);
        rest.remove_prefix(p + 1);
    }
}

// Fields 16 to 20 (kind, register class, block, number, data type) from the
// text after the "~" that ends field 15.
struct ChannelTail {
    // Views into the text given to splitChannelTail, which must outlive them.
    std::string_view field[5];
};

ChannelTail splitChannelTail(std::string_view rest)
{
    ChannelTail t;
    const std::size_t p = rest.find('~');
    if (p == std::string_view::npos) {
        t.field[0] = rest;
    } else {
        t.field[0] = rest.substr(0, p);
        splitTilde(rest.substr(p + 1), t.field + 1, 4);
    }
    return t;
}

// A field at the end of a line keeps the CR of the editor's 0D 0D 0A line end.
std::string withoutFinalCr(std::string_view field)
{
    if (!field.empty() && field.back() == '\r')
        field.remove_suffix(1);
    return std::string(field);
}

} // namespace

double parseDouble(std::string_view t)
{
    const bool negative = skipBlanksAndSign(t);
    // A second sign has to be refused here because from_chars accepts a minus itself: "--3" would
    // be read as -3 and negated to 3.
    if (t.empty() || t.front() == '+' || t.front() == '-')
        return 0.0;
    double v = 0.0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument)
        return 0.0;
    // from_chars reports too large and too small with the same code and leaves v unchanged, so the
    // text itself must tell which it was.
    if (r.ec == std::errc::result_out_of_range)
        v = overflows(t) ? HUGE_VAL : 0.0;
    return negative ? -v : v;
}

long long parseInteger(std::string_view t)
{
    const bool negative = skipBlanksAndSign(t);
    constexpr long long kMax = std::numeric_limits<long long>::max();
    unsigned long long v = 0;
    bool over = false;
    for (const char c : t) {
        if (!isDigit(c))
            break;
        if (!over) {
            v = v * 10 + static_cast<unsigned>(c - '0');
            if (v > static_cast<unsigned long long>(kMax) + 1)
                over = true;
        }
    }
    // A magnitude of 2^63 is valid only as a negative number. Negating it as a long long would
    // overflow, so the minimum is returned directly.
    if (negative) {
        if (over || v > static_cast<unsigned long long>(kMax))
            return std::numeric_limits<long long>::min();
        return -static_cast<long long>(v);
    }
    if (over || v > static_cast<unsigned long long>(kMax))
        return kMax;
    return static_cast<long long>(v);
}

std::int32_t parseInt32(std::string_view t)
{
    return clampToInt32(parseInteger(t));
}

std::string formatFixed3(double v)
{
    // The largest double needs a sign, 309 digits, a point and 3 decimals, 314 characters in all,
    // so every double fits.
    char buf[512];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    if (r.ec != std::errc())
        return "0.000";
    return std::string(buf, r.ptr);
}

ChannelLineFields splitChannelLine(std::string_view line)
{
    ChannelLineFields f;
    std::size_t start = 0; // where the current field begins
    // A delimiter counts only when its turn comes; elsewhere it is plain text. In
    // "F1\Расход/м3/ч(" the first "/" ends the name, and the second stays in the unit because "("
    // is sought next.
    for (int k = 0; k < 15; ++k) {
        const std::size_t p = line.find(kDelimiters[k], start);
        if (p == std::string_view::npos) {
            f.field[k] = text(line.substr(start));
            return f;
        }
        f.field[k] = text(line.substr(start, p - start));
        start = p + 1;
    }
    f.rest = text(line.substr(start));
    return f;
}

// The lines are views into t, so the caller must keep the text alive while it uses them.
std::vector<std::string_view> splitLines(std::string_view t)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // Stopping at the end of the text means a final line end adds no empty line: "a\nb\n" gives
    // two lines.
    while (start < t.size()) {
        std::size_t nl = t.find('\n', start);
        std::size_t next = nl;
        if (nl == std::string_view::npos) {
            nl = t.size();
            next = t.size();
        } else {
            ++next;
            // Only one CR is dropped, so "a\r\r\n" yields "a\r". The test against start keeps an
            // empty line from looking at the character before it, which for the first line would
            // lie outside the text.
            if (nl > start && t[nl - 1] == '\r')
                --nl;
        }
        lines.push_back(t.substr(start, nl - start));
        start = next;
    }
    return lines;
}

StationChannel parseStationChannel(std::string_view line)
{
    ChannelLineFields f = splitChannelLine(line);
    StationChannel c;
    c.code = std::move(f.field[0]);
    c.name = std::move(f.field[1]);
    c.unit = std::move(f.field[2]);
    c.scaleLow = parseDouble(f.field[3]);
    c.scaleHigh = parseDouble(f.field[4]);
    c.techLow = parseDouble(f.field[5]);
    c.techHigh = parseDouble(f.field[6]);
    c.alarmLow = parseDouble(f.field[7]);
    c.alarmHigh = parseDouble(f.field[8]);
    c.measured = f.field[9] == "R" ? 1 : 0;
    c.alarmState = parseInt32(f.field[10]);
    c.archived = parseInt32(f.field[11]);
    c.deviceAddress = parseInt32(f.field[12]);
    c.registerAddress = parseInt32(f.field[13]);
    const long long d = parseInteger(f.field[14]);
    // The clamp must come before the narrowing: 300 becomes 127, whereas a plain cast would wrap
    // it to 44.
    c.decimals = static_cast<std::int8_t>(d < -128 ? -128 : d > 127 ? 127 : d);
    c.kind = f.rest.empty() ? 0 : f.rest.front();
    // The tail points into f.rest, so f.rest must stay unmoved until the last tail field has been
    // copied.
    const ChannelTail tail = splitChannelTail(f.rest);
    // When the fields after the register class are missing, the class ends the line and carries
    // the CR itself.
    c.registerClass = withoutFinalCr(tail.field[1]);
    c.dataType = withoutFinalCr(tail.field[4]);
    return c;
}

std::vector<StationChannel> parseStationChannelBase(std::string_view t)
{
    std::vector<StationChannel> out;
    for (const std::string_view line : splitLines(t)) {
        // Blank lines are stored and counted too, since dropping one would shift the index of
        // every channel after it.
        if (out.size() == static_cast<std::size_t>(kStationChannelLimit))
            break;
        out.push_back(parseStationChannel(line));
    }
    return out;
}

StationChannelBase readStationChannelBase(const std::string& path)
{
    StationChannelBase r;
    FileBytes f = readFileBytes(path);
    if (!f.ok()) {
        r.error = std::move(f.error);
        return r;
    }
    // The channels hold their own strings, so nothing points into the decoded text once this
    // statement ends.
    r.channels = parseStationChannelBase(decodeTextFile(f.bytes));
    return r;
}

std::string decimalsCellText(long long decimals)
{
    if (decimals < 0 || decimals > 3)
        return {};
    return kDecimalsCellTexts[decimals];
}

int decimalsFromCellText(std::string_view cell)
{
    for (int k = 0; k < 4; ++k)
        if (cell == kDecimalsCellTexts[k])
            return k;
    // A line with 4 decimals gets an empty cell from decimalsCellText, lands here when saved and
    // is written with 1.
    return 1;
}

ChannelRow defaultChannelRow()
{
    // Members not set below keep their initializers: direction "R", block and output number 0,
    // empty register class and data type.
    ChannelRow r;
    r.code = "EMPTY";
    r.deviceAddress = 1;
    r.registerAddress = 1;
    r.decimals = kDecimalsCellTexts[0];
    r.scaleLow = 0;
    r.scaleHigh = 100;
    r.unit = "NA";
    r.techLow = 0;
    r.techHigh = 100;
    r.alarmLow = 0;
    r.alarmHigh = 100;
    r.archived = false;
    r.name = "NEW EMPTY";
    r.kind = "a";
    return r;
}

ChannelRow parseChannelRow(std::string_view line)
{
    ChannelLineFields f = splitChannelLine(line);
    ChannelRow r;
    r.code = std::move(f.field[0]);
    r.name = std::move(f.field[1]);
    r.unit = std::move(f.field[2]);
    r.scaleLow = parseDouble(f.field[3]);
    r.scaleHigh = parseDouble(f.field[4]);
    r.techLow = parseDouble(f.field[5]);
    r.techHigh = parseDouble(f.field[6]);
    r.alarmLow = parseDouble(f.field[7]);
    r.alarmHigh = parseDouble(f.field[8]);
    r.direction = std::move(f.field[9]);
    // Field 11, the alarm state in field[10], is passed over because a row has no place for it.
    r.archived = parseInteger(f.field[11]) != 0;
    r.deviceAddress = parseInt32(f.field[12]);
    r.registerAddress = parseInt32(f.field[13]);
    r.decimals = decimalsCellText(parseInteger(f.field[14]));

    const ChannelTail split = splitChannelTail(f.rest);
    const std::string_view* tail = split.field;
    // A missing or unknown kind counts as "a", so the cell is never empty after parsing.
    r.kind = !tail[0].empty() && tail[0].front() == 'd' ? "d" : "a";
    // The two names must match as a whole; any other text that is not empty becomes "Lan" and is
    // saved as such.
    if (tail[1] == "выход" || tail[1] == "свойство")
        r.registerClass = text(tail[1]);
    else if (!tail[1].empty())
        r.registerClass = "Lan";
    r.blockNumber = parseInt32(tail[2]);
    r.outputNumber = parseInt32(tail[3]);
    if (!tail[4].empty()) {
        // The first letter decides and case matters: "F" is enough for FLOAT, "word" gives no
        // type. A CR left after the type therefore does no harm.
        switch (tail[4].front()) {
        case 'W': r.dataType = "WORD"; break;
        case 'D': r.dataType = "DWORD"; break;
        case 'F': r.dataType = "FLOAT"; break;
        default: break;
        }
    }
    return r;
}

std::vector<ChannelRow> parseChannelRows(std::string_view t)
{
    std::vector<ChannelRow> rows;
    // The station's limit of 17 is not applied, so opening and saving a longer file keeps all its
    // lines.
    for (const std::string_view line : splitLines(t))
        rows.push_back(parseChannelRow(line));
    return rows;
}

ChannelRows readChannelRows(const std::string& path)
{
    ChannelRows r;
    FileBytes f = readFileBytes(path);
    if (!f.ok()) {
        r.error = std::move(f.error);
        return r;
    }
    r.rows = parseChannelRows(decodeTextFile(f.bytes));
    return r;
}

std::string formatChannelLine(const ChannelRow& row)
{
    std::string s;
    s.reserve(128);
    s += row.code;
    // The separators from here on must keep the order of kDelimiters, by which splitChannelLine
    // reads the line back.
    s += '\\';
    s += row.name;
    s += '/';
    s += row.unit;
    s += '(';
    s += formatFixed3(row.scaleLow);
    s += ',';
    s += formatFixed3(row.scaleHigh);
    s += ')';
    s += formatFixed3(row.techLow);
    s += ';';
    s += formatFixed3(row.techHigh);
    s += '[';
    s += formatFixed3(row.alarmLow);
    s += '|';
    s += formatFixed3(row.alarmHigh);
    s += ']';
    s += row.direction.empty() ? std::string_view("R") : std::string_view(row.direction);
    // The alarm state is written as 0 whatever the line held when it was read.
    s += ">0<";
    s += row.archived ? '1' : '0';
    s += '#';
    appendInt(s, row.deviceAddress);
    s += '$';
    appendInt(s, row.registerAddress);
    s += ':';
    appendInt(s, decimalsFromCellText(row.decimals));
    s += '~';
    s += row.kind;
    s += '~';
    s += row.registerClass;
    s += '~';
    appendInt(s, row.blockNumber);
    s += '~';
    appendInt(s, row.outputNumber);
    s += '~';
    s += row.dataType;
    return s;
}

EncodedFile encodeChannelRows(const std::vector<ChannelRow>& rows)
{
    EncodedFile out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string line = formatChannelLine(rows[i]);
        const std::string where = "Строка " + std::to_string(i + 1) + " базы каналов: ";
        // A CR or LF inside a text would break the row into two lines on the next read and shift
        // the index of every later channel.
        if (line.find_first_of("\r\n") != std::string::npos) {
            out.error = where + "текст содержит перевод строки";
            // Rows encoded so far are discarded, so a failed result never carries part of a file.
            out.bytes.clear();
            return out;
        }
        Cp1251Encoding e = utf8ToCp1251(line);
        if (!e.ok()) {
            out.error = where + "символ \"" + e.firstUnencodable + "\" нельзя записать в кодировке 1251";
            out.bytes.clear();
            return out;
        }
        out.bytes += e.bytes;
        out.bytes += "\r\r\n";
    }
    return out;
}

std::string writeChannelRows(const std::vector<ChannelRow>& rows, const std::string& path)
{
    // All rows are encoded before the file is touched; one bad row stops the save with the old
    // file still in place.
    const EncodedFile e = encodeChannelRows(rows);
    if (!e.ok())
        return e.error;
    return replaceFile(path, e.bytes);
}

ChannelList parseChannelList(std::string_view t)
{
    ChannelList r;
    for (const std::string_view line : splitLines(t)) {
        // The test comes before the append, so truncated is set only when a 256th line exists;
        // exactly 255 lines leave it false.
        if (r.channels.size() == static_cast<std::size_t>(kEditorChannelLimit)) {
            r.truncated = true;
            break;
        }
        ChannelLineFields f = splitChannelLine(line);
        ChannelListEntry e;
        e.code = std::move(f.field[0]);
        e.deviceAddress = parseInt32(f.field[12]);
        e.registerAddress = parseInt32(f.field[13]);
        r.channels.push_back(std::move(e));
    }
    return r;
}

ChannelList readChannelList(const std::string& path)
{
    FileBytes f = readFileBytes(path);
    if (!f.ok()) {
        ChannelList r;
        r.error = std::move(f.error);
        return r;
    }
    return parseChannelList(decodeTextFile(f.bytes));
}

} // namespace formats
