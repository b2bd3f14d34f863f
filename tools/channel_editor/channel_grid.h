// The channel base editor's grid without a screen: one row per line of
// "chanel.bas" (row r is channel index r), eighteen columns, the cell rules of
// each column, and the refusal of text that would not read back as written.
#pragma once

#include "formats/channel_base.h"

#include <string>
#include <string_view>
#include <vector>

namespace kanavel {

enum Column {
    kCode = 0,
    kDeviceAddress,
    kRegisterAddress,
    kDecimals,
    kScaleLow,
    kScaleHigh,
    kUnit,
    kTechLow,
    kTechHigh,
    kAlarmLow,
    kAlarmHigh,
    kArchive,
    kName,
    kKind,
    kRegisterClass,
    kBlockNumber,
    kOutputNumber,
    kDataType,
    kColumnCount
};

enum class CellKind {
    Text,    // free text
    Integer, // whole number between min and max
    Number,  // number between min and max, kept with three decimals on save
    List,    // one of the items
    Check,   // ticked or clear, captioned kCheckCaption
};

inline constexpr const char* kCheckCaption = "вкл.";

struct ColumnInfo {
    const char* header; // "\r" where the header breaks into the next line
    int width;
    CellKind kind;
    int minimum = 0;
    int maximum = 0;
    std::vector<std::string> items; // of a List column
};

const ColumnInfo& columnInfo(int column);

// Why a text cannot go into a code, name or unit cell, naming the character:
// the delimiter that ends that field in the file (a name may not hold "/",
// since the reader would end the name there), a line break, or a character
// that code page 1251 cannot hold. Empty when the text is fine.
std::string textCellRefusal(int column, std::string_view text);

class ChannelGrid {
public:
    // Reads the file into the rows; on an error the grid is empty and the error
    // (naming the file) comes back.
    std::string load(const std::string& path = formats::kChannelBaseFileName);

    const std::vector<formats::ChannelRow>& rows() const { return m_rows; }
    int rowCount() const { return static_cast<int>(m_rows.size()); }

    // Appends the default row; existing channel indices stay as they are.
    void addRow();
    // Removes a row; every later row moves up by one. False for a row that is not there.
    bool deleteRow(int row);

    // The text a cell shows: texts as they are, numbers as numbers, the archive
    // cell as "1" or "0", list cells as their item (or empty).
    std::string cellText(int row, int column) const;
    double cellNumber(int row, int column) const;
    bool archived(int row) const;

    // Sets a text or list cell. Returns the refusal (and leaves the cell) when
    // the text cannot be stored; empty on success.
    std::string setText(int row, int column, std::string_view text);
    // Sets a number cell; integer columns keep the number truncated towards zero.
    void setNumber(int row, int column, double value);
    void setArchived(int row, bool on);

    // Writes every row, in row order, as the new file. Empty on success,
    // otherwise the error; the old file then stays as it was.
    std::string save(const std::string& path = formats::kChannelBaseFileName) const;

private:
    formats::ChannelRow* at(int row);
    const formats::ChannelRow* at(int row) const;

    std::vector<formats::ChannelRow> m_rows;
};

} // namespace kanavel
