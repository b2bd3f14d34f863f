// The channel base "chanel.bas": one line of twenty delimited fields per
// channel, the line's position being the channel index.
//
// Line: code\name/unit(low,high)techLow;techHigh[alarmLow|alarmHigh]dir>alarm<
//       archived#device$register:decimals~kind~class~block~number~type
// The editor ends each line with 0D 0D 0A; readers take the text before a final
// CR LF (or LF), so one CR may stay at the end of the last field.
//
// A missing delimiter: the field it would end takes the rest of the line and
// every later field is empty. Nothing outside the line is ever read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

inline constexpr const char* kChannelBaseFileName = "chanel.bas";
// The station loads at most this many lines of the channel base.
inline constexpr int kStationChannelLimit = 17;
// The display editor offers at most this many channels.
inline constexpr int kEditorChannelLimit = 255;

// ---- C-locale conversions of the C library, whatever the user's locale ----

// Decimal text to float: leading blanks skipped, optional sign, digits with a
// point as separator and an optional exponent; stops at the first character that
// cannot continue the number; no digits give 0. Out of range gives ±HUGE_VAL or 0.
double parseDouble(std::string_view text);

// Decimal text to integer in the same manner, clamped to the range of long long.
long long parseInteger(std::string_view text);

// parseInteger clamped to the signed 32-bit range.
std::int32_t parseInt32(std::string_view text);

// "%.3f" in the C locale (0 gives 0.000, -12.5 gives -12.500).
std::string formatFixed3(double v);

// ---- Splitting ----

// Fields 1 to 15 of a line, split by the delimiters \ / ( , ) ; [ | ] > < # $ : ~,
// each search starting at the delimiter before; rest = the text after the "~"
// that ends field 15 (empty when that "~" is missing).
struct ChannelLineFields {
    std::string field[15];
    std::string rest;
};
ChannelLineFields splitChannelLine(std::string_view line);

// The lines of a text (UTF-8), each the text before its CR LF or LF.
// A final line without a line end counts; an empty text has no lines.
std::vector<std::string_view> splitLines(std::string_view text);

// ---- The station's view of a line ----

struct StationChannel {
    std::string code;
    std::string name;
    std::string unit;
    double scaleLow = 0;
    double scaleHigh = 0;
    double techLow = 0;
    double techHigh = 0;
    double alarmLow = 0;
    double alarmHigh = 0;
    std::int32_t measured = 0;   // 1 when field 10 is exactly "R"
    std::int32_t alarmState = 0;
    std::int32_t archived = 0;
    std::int32_t deviceAddress = 0;
    std::int32_t registerAddress = 0;
    std::int8_t decimals = 0;    // clamped to -128 … 127
    char kind = 0;               // first character after the "~" of field 15; 0 when none
    std::string registerClass;   // field 17 as it stands ("свойство", "выход", "Lan", …)
    std::string dataType;        // field 20 as it stands, without the line's final CR
};

StationChannel parseStationChannel(std::string_view line);

struct StationChannelBase {
    std::vector<StationChannel> channels; // at most kStationChannelLimit
    std::string error;                    // names the file; empty when it was read

    bool ok() const { return error.empty(); }
};

// The station's loading loop over a whole file's UTF-8 text: at most 17 lines.
std::vector<StationChannel> parseStationChannelBase(std::string_view text);
// Reads the file (code page 1251, or UTF-8 as decodeTextFile says). A missing or
// unreadable file gives no channels and an error naming it.
StationChannelBase readStationChannelBase(const std::string& path = kChannelBaseFileName);

// ---- The editor's row model ----

// Cell texts of the decimal-places column.
inline constexpr const char* kDecimalsCellTexts[4] = {"'0'", "'0,0'", "'0,00'", "'0,000'"};
// "'0'" … "'0,000'" for 0 … 3, empty for any other value.
std::string decimalsCellText(long long decimals);
// 0 … 3 for the four cell texts; any other text, an empty one included, gives 1.
int decimalsFromCellText(std::string_view cell);

// One row of the channel base editor: a line's fields as the editor's cells.
struct ChannelRow {
    std::string code;
    std::string name;
    std::string unit;
    double scaleLow = 0;
    double scaleHigh = 0;
    double techLow = 0;
    double techHigh = 0;
    double alarmLow = 0;
    double alarmHigh = 0;
    // Field 10 as read: "R" for a measured channel, any other text for a
    // set-point one. The grid shows no column for it; it is kept so that a save
    // does not turn a set-point channel into a measured one. Empty writes "R".
    std::string direction = "R";
    bool archived = false;
    std::int32_t deviceAddress = 0;
    std::int32_t registerAddress = 0;
    std::string decimals;        // a kDecimalsCellTexts entry, or empty
    std::string kind;            // "d" or "a"
    std::string registerClass;   // "", "свойство", "выход" or "Lan"
    std::int32_t blockNumber = 0;
    std::int32_t outputNumber = 0;
    std::string dataType;        // "", "WORD", "DWORD" or "FLOAT"
};

// The row the add button makes.
ChannelRow defaultChannelRow();

ChannelRow parseChannelRow(std::string_view line);
// Every line of the text, no limit on the count.
std::vector<ChannelRow> parseChannelRows(std::string_view text);

struct ChannelRows {
    std::vector<ChannelRow> rows;
    std::string error; // names the file; empty when it was read

    bool ok() const { return error.empty(); }
};
ChannelRows readChannelRows(const std::string& path = kChannelBaseFileName);

// The line of a row as the editor writes it, without its line end (UTF-8).
std::string formatChannelLine(const ChannelRow& row);

// The whole file's bytes: every row in code page 1251, each line ended by
// 0D 0D 0A. Fails (error set, bytes empty) when a text holds a character the
// code page cannot store or a line break.
struct EncodedFile {
    std::string bytes;
    std::string error;

    bool ok() const { return error.empty(); }
};
EncodedFile encodeChannelRows(const std::vector<ChannelRow>& rows);

// Writes the rows as the new file. Returns an empty text on success, otherwise
// the error; on an error the old file is left as it was.
std::string writeChannelRows(const std::vector<ChannelRow>& rows,
                             const std::string& path = kChannelBaseFileName);

// ---- The display editor's view: code, device and register of each line ----

struct ChannelListEntry {
    std::string code;
    std::int32_t deviceAddress = 0;
    std::int32_t registerAddress = 0;
};

struct ChannelList {
    std::vector<ChannelListEntry> channels; // at most kEditorChannelLimit
    bool truncated = false;                 // the file had more lines; they were ignored
    std::string error;

    bool ok() const { return error.empty(); }
};
ChannelList parseChannelList(std::string_view text);
ChannelList readChannelList(const std::string& path = kChannelBaseFileName);

} // namespace formats
