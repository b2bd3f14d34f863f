/*
 * Holds the channel base in memory as a vector of rows and lets an editor read and change it cell
 * by cell. A switch on the column number ties a cell to its field in the row. Text edits pass
 * textCellRefusal before anything is stored, and text meant for a number column is parsed and
 * handed to setNumber. The disk is touched by load, which replaces the rows, and by save, which
 * writes them out. Row numbers are checked in at(), so one out of range gives an empty or zero
 * result instead of an access outside the vector.
 */
#include "tools/channel_editor/channel_grid.h"

#include "formats/cp1251.h"

#include <cmath>
#include <limits>

namespace kanavel {

namespace {

const std::vector<ColumnInfo>& columns()
{
    // Entries stand in the order of the Column enum, because columnInfo uses the column number as
    // the index; a new column needs its entry at the same position in both. setNumber does not
    // consult the ranges given here.
    static const std::vector<ColumnInfo> table = {
        {"Шифр \rпараметра", 100, CellKind::Text, 0, 0, {}},
        {"Адрес \rустройства", 70, CellKind::Integer, 0, 9999, {}},
        {"Адрес \rрегистра", 70, CellKind::Integer, 0, 9999, {}},
        {"Положение дец. \rразделителя", 90, CellKind::List, 0, 0,
         {"'0'", "'0,0'", "'0,00'", "'0,000'"}},
        {"Нижняя \rграница", 80, CellKind::Number, -9999, 9999, {}},
        {"Верхняя \rграница", 80, CellKind::Number, -9999, 9999, {}},
        {"Единица \rизмерения", 80, CellKind::Text, 0, 0, {}},
        {"Нижняя техн.\rграница", 80, CellKind::Number, -9999, 9999, {}},
        {"Верхняя техн.\rграница", 80, CellKind::Number, -9999, 9999, {}},
        {"Нижняя авар.\rграница", 80, CellKind::Number, -9999, 9999, {}},
        {"Верхняя авар.\rграница", 80, CellKind::Number, -9999, 9999, {}},
        {"Архив", 80, CellKind::Check, 0, 0, {}},
        {"Название", 210, CellKind::Text, 0, 0, {}},
        {"Тип", 40, CellKind::Text, 0, 0, {}},
        {"Свойство/\rвыход", 80, CellKind::List, 0, 0, {"", "свойство", "выход", "Lan"}},
        {"Номер\rблока", 80, CellKind::Integer, 0, 9999, {}},
        {"Номер\rсвойства/\rвыхода", 80, CellKind::Integer, 0, 9999, {}},
        {"Тип\r(для ларг51)", 80, CellKind::List, 0, 0, {"WORD", "DWORD", "FLOAT"}},
    };
    return table;
}

// The delimiter that ends the field of a text column, and what the field is
// called in a message.
struct TextField {
    char delimiter;
    const char* inField;
};

// A null result means that the column takes any text. The returned pointers refer to function
// statics, so they stay valid for the whole run.
const TextField* textField(int column)
{
    static const TextField code{'\\', "в шифре параметра"};
    static const TextField unit{'(', "в единице измерения"};
    static const TextField name{'/', "в названии параметра"};
    switch (column) {
    case kCode: return &code;
    case kUnit: return &unit;
    case kName: return &name;
    default: return nullptr;
    }
}

// Length of the UTF-8 sequence that starts with the byte; 1 for a stray byte.
std::size_t sequenceLength(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    // The high bits of the lead byte give the length: 0xD0, which starts many Cyrillic letters,
    // masks to 0xC0 and means two bytes. A continuation byte such as 0x80 matches none of the
    // masks and counts as one.
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 1;
}

std::int32_t truncatedInt(double v)
{
    // NaN compares false with both limits below and would reach the cast, whose result is then
    // undefined.
    if (std::isnan(v))
        return 0;
    v = std::trunc(v);
    // Values beyond the range are pinned to its ends before the cast, which is undefined for them:
    // 3e9 becomes 2147483647.
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

std::string numberText(double v)
{
    // Up to three decimals, no trailing zeros: 20, 20.5, -12.125.
    std::string s = formats::formatFixed3(v);
    const std::size_t point = s.find('.');
    // Zeros are stripped only after a decimal point, so that a whole "20" cannot shrink to "2".
    // "20.500" becomes "20.5", and "20.000" becomes "20." and then loses the point too.
    if (point != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }
    // A tiny negative value that rounds to "-0.000" is trimmed to "-0"; it is shown as plain zero.
    return s == "-0" ? "0" : s;
}

} // namespace

const ColumnInfo& columnInfo(int column)
{
    // at() throws std::out_of_range for a column outside the table; a negative one turns into a
    // huge index in the cast and throws as well.
    return columns().at(static_cast<std::size_t>(column));
}

std::string textCellRefusal(int column, std::string_view text)
{
    const TextField* field = textField(column);
    if (!field)
        return {};
    // Walks the text a whole character at a time, so that a message can quote the character, and
    // stops at the first one refused. In the name "Расход/час" six two-byte letters pass, then the
    // "/" at byte 12 is refused.
    for (std::size_t i = 0; i < text.size();) {
        // A sequence cut short by the end of the text is taken as the bytes that remain. The
        // length is at least 1, so the loop always advances.
        const std::size_t n = std::min(sequenceLength(static_cast<unsigned char>(text[i])),
                                       text.size() - i);
        const std::string_view ch = text.substr(i, n);
        // Line breaks need a test of their own: they exist in code page 1251, so the conversion
        // below is no bar to them.
        if (ch == "\r" || ch == "\n")
            return std::string("Перевод строки нельзя использовать ") + field->inField
                   + ": в файле \"chanel.bas\" каждый канал занимает одну строку.";
        if (ch.size() == 1 && ch[0] == field->delimiter)
            return "Символ \"" + std::string(ch) + "\" нельзя использовать " + field->inField
                   + ": в файле \"chanel.bas\" он закрывает это поле.";
        if (!formats::utf8ToCp1251(ch).ok())
            return "Символ \"" + std::string(ch) + "\" нельзя использовать " + field->inField
                   + ": его нет в кодовой странице 1251 файла \"chanel.bas\".";
        i += n;
    }
    return {};
}

std::string ChannelGrid::load(const std::string& path)
{
    formats::ChannelRows read = formats::readChannelRows(path);
    // The rows are taken over first and dropped if the read failed, so neither the previous rows
    // nor a partly read set remains.
    m_rows = std::move(read.rows);
    if (!read.ok())
        m_rows.clear();
    return read.error;
}

void ChannelGrid::addRow()
{
    m_rows.push_back(formats::defaultChannelRow());
}

bool ChannelGrid::deleteRow(int row)
{
    if (!at(row))
        return false;
    // Pointers from at() and references into rows() go stale from this row onwards.
    m_rows.erase(m_rows.begin() + row);
    return true;
}

formats::ChannelRow* ChannelGrid::at(int row)
{
    // The pointer holds only until rows are added, removed or loaded again.
    return row >= 0 && row < rowCount() ? &m_rows[static_cast<std::size_t>(row)] : nullptr;
}

const formats::ChannelRow* ChannelGrid::at(int row) const
{
    return row >= 0 && row < rowCount() ? &m_rows[static_cast<std::size_t>(row)] : nullptr;
}

double ChannelGrid::cellNumber(int row, int column) const
{
    const formats::ChannelRow* r = at(row);
    if (!r)
        return 0;
    switch (column) {
    case kDeviceAddress: return r->deviceAddress;
    case kRegisterAddress: return r->registerAddress;
    case kScaleLow: return r->scaleLow;
    case kScaleHigh: return r->scaleHigh;
    case kTechLow: return r->techLow;
    case kTechHigh: return r->techHigh;
    case kAlarmLow: return r->alarmLow;
    case kAlarmHigh: return r->alarmHigh;
    case kArchive: return r->archived ? 1 : 0;
    case kBlockNumber: return r->blockNumber;
    case kOutputNumber: return r->outputNumber;
    // Text and list columns have no number and read as 0.
    default: return 0;
    }
}

bool ChannelGrid::archived(int row) const
{
    const formats::ChannelRow* r = at(row);
    return r && r->archived;
}

std::string ChannelGrid::cellText(int row, int column) const
{
    const formats::ChannelRow* r = at(row);
    if (!r)
        return {};
    switch (column) {
    case kCode: return r->code;
    case kUnit: return r->unit;
    case kName: return r->name;
    case kKind: return r->kind;
    case kDecimals: return r->decimals;
    case kRegisterClass: return r->registerClass;
    case kDataType: return r->dataType;
    case kArchive: return r->archived ? "1" : "0";
    // The remaining columns are numeric and share one format, so an address stored as 12 shows as
    // "12" and a limit of -12.5 as "-12.5".
    default: return numberText(cellNumber(row, column));
    }
}

std::string ChannelGrid::setText(int row, int column, std::string_view text)
{
    formats::ChannelRow* r = at(row);
    if (!r)
        return {};
    // Checked before any field is written, so a refused text leaves the row untouched.
    if (std::string refusal = textCellRefusal(column, text); !refusal.empty())
        return refusal;
    switch (column) {
    case kCode: r->code = text; break;
    case kUnit: r->unit = text; break;
    case kName: r->name = text; break;
    case kKind: r->kind = text; break;
    case kDecimals: r->decimals = text; break;
    case kRegisterClass: r->registerClass = text; break;
    case kDataType: r->dataType = text; break;
    // Number columns and the archive cell arrive here. The "1" or "0" that cellText gives for the
    // archive cell thus sets the same state again.
    default: setNumber(row, column, formats::parseDouble(text)); break;
    }
    return {};
}

void ChannelGrid::setNumber(int row, int column, double value)
{
    formats::ChannelRow* r = at(row);
    if (!r)
        return;
    // Addresses, block and output numbers lose their fraction towards zero, 12.9 to 12 and -3.7 to
    // -3, while limits keep the full double. Text and list columns are ignored.
    switch (column) {
    case kDeviceAddress: r->deviceAddress = truncatedInt(value); break;
    case kRegisterAddress: r->registerAddress = truncatedInt(value); break;
    case kScaleLow: r->scaleLow = value; break;
    case kScaleHigh: r->scaleHigh = value; break;
    case kTechLow: r->techLow = value; break;
    case kTechHigh: r->techHigh = value; break;
    case kAlarmLow: r->alarmLow = value; break;
    case kAlarmHigh: r->alarmHigh = value; break;
    case kArchive: r->archived = value != 0; break;
    case kBlockNumber: r->blockNumber = truncatedInt(value); break;
    case kOutputNumber: r->outputNumber = truncatedInt(value); break;
    default: break;
    }
}

void ChannelGrid::setArchived(int row, bool on)
{
    if (formats::ChannelRow* r = at(row))
        r->archived = on;
}

std::string ChannelGrid::save(const std::string& path) const
{
    return formats::writeChannelRows(m_rows, path);
}

} // namespace kanavel
