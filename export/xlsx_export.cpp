#include "export/xlsx_export.h"

#include "formats/day_file.h"
#include "platform/cores.h"
#include "export/block_pipeline.h"
#include "export/zip_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <new>

namespace arkivo {

namespace {

// Spreadsheet dates count days from 30 December 1899.
constexpr std::chrono::sys_days kSerialEpoch{std::chrono::year{1899} / 12 / 30};
constexpr double kDateColumnWidth = 20;
constexpr int kMaxDecimals = 10;
// A piece of the sheet, in cells: some 600 KB of markup, 1 024 rows at 17
// columns. Each piece is deflated on its own and starts without the text
// before it; at 256 rows at 17 columns that cost 0.8 % of the workbook, at
// 1 024 rows 0.2 %, and more rows gain little. Counted in cells, so that
// a piece of 200 columns is no larger and the pieces in flight cost little
// memory.
constexpr std::int64_t kCellsPerPiece = 1024 * 18;
// Compressing is about a microsecond per cell: a worker thread is started only
// for each this many cells.
constexpr std::int64_t kCellsPerWorker = 50000;
// Four threads write a whole day of 17 channels in some 0.15 s; more add memory.
constexpr int kMaxWorkers = 4;

// Styles of the sheet, by their index in the style sheet's cell formats.
constexpr int kTitleStyle = 1;
constexpr int kDateStyle = 2;
constexpr int kFirstNumberStyle = 3;
constexpr int kFirstCustomFormat = 164; // the ids below are the built-in formats

// Text for element content and attribute values. Characters that XML 1.0 does
// not allow (control characters other than tab and line ends) become spaces.
std::string xmlText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            const auto u = static_cast<unsigned char>(c);
            out += (u < 0x20 && c != '\t' && c != '\n' && c != '\r') ? ' ' : c;
        }
    }
    return out;
}

// "A", "B", … "Z", "AA", … of a column counted from 0.
std::string columnName(int column)
{
    std::string name;
    for (int n = column + 1; n > 0; n = (n - 1) / 26)
        name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
    return name;
}

std::string number(double v)
{
    char buf[40];
    return {buf, std::to_chars(buf, buf + sizeof buf, v).ptr};
}

// The width of a column in characters: its title or a number of its decimals.
double columnWidth(const std::string& title, int decimals)
{
    std::size_t chars = 0;
    for (unsigned char c : title)
        chars += (c & 0xC0) != 0x80; // UTF-8: count the first byte of each character
    return static_cast<double>(std::clamp<std::size_t>(std::max<std::size_t>(chars, 8 + decimals), 8, 60)) + 2;
}

// A width in characters as a sheet stores it: whole pixels of a 7-pixel
// digit plus 5 pixels of padding, in digits.
double storedWidth(double characters)
{
    return (std::floor(characters * 7 + 0.5) + 5) / 7;
}

std::string numberFormat(int decimals)
{
    return decimals <= 0 ? "0" : "0." + std::string(static_cast<std::size_t>(decimals), '0');
}

constexpr const char* kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr const char* kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr const char* kRelationNamespace = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string contentTypes()
{
    return std::string(kXmlDeclaration)
           + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
             "<Override PartName=\"/xl/workbook.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
             "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
             "<Override PartName=\"/xl/styles.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
             "</Types>";
}

std::string packageRelations()
{
    return std::string(kXmlDeclaration)
           + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
             "Target=\"xl/workbook.xml\"/>"
             "</Relationships>";
}

std::string workbookRelations()
{
    return std::string(kXmlDeclaration)
           + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
             "<Relationship Id=\"rId1\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
             "Target=\"worksheets/sheet1.xml\"/>"
             "<Relationship Id=\"rId2\" "
             "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
             "Target=\"styles.xml\"/>"
             "</Relationships>";
}

std::string workbookPart(const std::string& sheetName)
{
    return std::string(kXmlDeclaration) + "<workbook xmlns=\"" + kMainNamespace + "\" xmlns:r=\"" + kRelationNamespace
           + "\"><bookViews><workbookView/></bookViews><sheets><sheet name=\"" + xmlText(sheetName)
           + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
}

// Cell formats: the default, the bold wrapped title, the date and time, then
// one per number of decimals in use (decimalsInUse, in style order).
std::string styleSheet(const std::vector<int>& decimalsInUse)
{
    std::string s = std::string(kXmlDeclaration) + "<styleSheet xmlns=\"" + kMainNamespace + "\">";
    s += "<numFmts count=\"" + std::to_string(decimalsInUse.size() + 1) + "\">";
    s += "<numFmt numFmtId=\"" + std::to_string(kFirstCustomFormat) + "\" formatCode=\"dd.mm.yyyy hh:mm:ss\"/>";
    for (std::size_t k = 0; k < decimalsInUse.size(); ++k)
        s += "<numFmt numFmtId=\"" + std::to_string(kFirstCustomFormat + 1 + static_cast<int>(k)) + "\" formatCode=\""
             + numberFormat(decimalsInUse[k]) + "\"/>";
    s += "</numFmts>"
         "<fonts count=\"2\">"
         "<font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
         "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
         "</fonts>"
         "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
         "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
         "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>";
    s += "<cellXfs count=\"" + std::to_string(kFirstNumberStyle + decimalsInUse.size()) + "\">";
    s += "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
    s += "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\" applyAlignment=\"1\">"
         "<alignment wrapText=\"1\"/></xf>";
    for (std::size_t k = 0; k <= decimalsInUse.size(); ++k)
        s += "<xf numFmtId=\"" + std::to_string(kFirstCustomFormat + static_cast<int>(k))
             + "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>";
    s += "</cellXfs>"
         "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
         "<dxfs count=\"0\"/><tableStyles count=\"0\"/>"
         "</styleSheet>";
    return s;
}

// The rows of the sheet's data, the header row first. Each value column's
// cell starts and style are made once; a row is then copies and numbers.
class SheetRows {
public:
    SheetRows(const DaySource& source, std::int64_t period, const TableLayout& layout)
        : m_source(source), m_period(period),
          m_firstDay(static_cast<double>((layout.day - kSerialEpoch).count()))
    {
        int nextStyle = kFirstNumberStyle;
        std::vector<int> styleOf(kMaxDecimals + 1, 0);
        for (int j = 0; j <= source.columns; ++j) {
            Column c;
            c.start = "<c r=\"" + columnName(j);
            if (j == 0) {
                c.style = kDateStyle;
            } else {
                c.decimals = std::clamp<int>(source.descriptors[static_cast<std::size_t>(j - 1)].decimals, 0, kMaxDecimals);
                int& style = styleOf[static_cast<std::size_t>(c.decimals)];
                if (!style) {
                    style = nextStyle++;
                    m_decimalsInUse.push_back(c.decimals);
                }
                c.style = style;
            }
            c.middle = "\" s=\"" + std::to_string(c.style) + "\"><v>";
            m_columns.push_back(std::move(c));
        }
    }

    const std::vector<int>& decimalsInUse() const { return m_decimalsInUse; }

    // Everything of the sheet before its data rows: the extent, the frozen
    // header, the column widths and formats, and the header row.
    std::string head(const TableLayout& layout) const
    {
        const std::string last = columnName(m_source.columns) + std::to_string(m_source.slots + 1);
        std::string s = std::string(kXmlDeclaration) + "<worksheet xmlns=\"" + kMainNamespace + "\" xmlns:r=\""
                        + kRelationNamespace + "\">";
        s += "<dimension ref=\"A1:" + last + "\"/>";
        s += "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\">"
             "<pane ySplit=\"1\" topLeftCell=\"A2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
             "<selection pane=\"bottomLeft\" activeCell=\"A2\" sqref=\"A2\"/>"
             "</sheetView></sheetViews>"
             "<sheetFormatPr defaultRowHeight=\"15\"/><cols>";
        for (int j = 0; j <= m_source.columns; ++j) {
            const Column& c = m_columns[static_cast<std::size_t>(j)];
            const double width =
                j == 0 ? kDateColumnWidth : columnWidth(layout.titles[static_cast<std::size_t>(j - 1)], c.decimals);
            s += "<col min=\"" + std::to_string(j + 1) + "\" max=\"" + std::to_string(j + 1) + "\" width=\""
                 + number(storedWidth(width)) + "\" style=\"" + std::to_string(c.style) + "\" customWidth=\"1\"/>";
        }
        s += "</cols><sheetData><row r=\"1\">";
        for (int j = 0; j <= m_source.columns; ++j) {
            const std::string title = j == 0 ? kDateColumnTitle : layout.titles[static_cast<std::size_t>(j - 1)];
            const bool edges = !title.empty() && (title.front() == ' ' || title.back() == ' ');
            s += m_columns[static_cast<std::size_t>(j)].start + "1\" s=\"" + std::to_string(kTitleStyle)
                 + "\" t=\"inlineStr\"><is><t" + (edges ? " xml:space=\"preserve\"" : "") + ">" + xmlText(title)
                 + "</t></is></c>";
        }
        s += "</row>";
        return s;
    }

    static std::string tail()
    {
        return "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
               "header=\"0.3\" footer=\"0.3\"/></worksheet>";
    }

    std::size_t maxRow() const
    {
        std::size_t n = 32;
        for (const Column& c : m_columns)
            n += c.start.size() + c.middle.size() + 24 + 48 + 8;
        return n;
    }

    // The row of slot s at out; out has room for maxRow() characters.
    char* row(char* out, std::int64_t s) const
    {
        char number[24];
        const char* const digits = number;
        const char* const digitsEnd = std::to_chars(number, number + sizeof number, s + 2).ptr;
        out = put(out, "<row r=\"");
        out = put(out, digits, digitsEnd);
        out = put(out, "\">");
        const double when =
            m_firstDay + static_cast<double>(m_source.slotTime(s, m_period)) / formats::kSecondsPerDay;
        out = cellStart(out, m_columns[0], digits, digitsEnd);
        out = std::to_chars(out, out + 40, when).ptr;
        out = put(out, "</v></c>");
        for (int j = 0; j < m_source.columns; ++j) {
            const float v = m_source.value(s, j);
            if (v == formats::kNoValueMarker || !std::isfinite(v))
                continue;
            const Column& c = m_columns[static_cast<std::size_t>(j + 1)];
            out = cellStart(out, c, digits, digitsEnd);
            out = appendCellNumber(out, v, c.decimals);
            out = put(out, "</v></c>");
        }
        return put(out, "</row>");
    }

private:
    struct Column {
        std::string start;  // <c r="B
        std::string middle; // " s="3"><v>
        int style = 0;
        int decimals = 0;
    };

    static char* put(char* out, const char* from, const char* to)
    {
        std::memcpy(out, from, static_cast<std::size_t>(to - from));
        return out + (to - from);
    }
    template <std::size_t N>
    static char* put(char* out, const char (&text)[N])
    {
        std::memcpy(out, text, N - 1);
        return out + N - 1;
    }
    static char* put(char* out, const std::string& text) { return put(out, text.data(), text.data() + text.size()); }
    static char* cellStart(char* out, const Column& c, const char* digits, const char* digitsEnd)
    {
        out = put(out, c.start);
        out = put(out, digits, digitsEnd);
        return put(out, c.middle);
    }

    const DaySource& m_source;
    std::int64_t m_period;
    double m_firstDay;
    std::vector<Column> m_columns; // the date column first
    std::vector<int> m_decimalsInUse;
};

// A piece of the sheet: its markup, compressed.
struct SheetPiece {
    std::string text;
    DeflatedPiece deflated;
    PieceDeflater deflater;
};

ZipWriter::LocalTime now()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

int workerCount(std::int64_t cells, std::int64_t pieces)
{
    const std::int64_t paying = cells / kCellsPerWorker;
    if (paying < 2)
        return 1;
    return static_cast<int>(std::min<std::int64_t>({paying, pieces, platform::usableCores(), kMaxWorkers}));
}

} // namespace

char* appendCellNumber(char* out, float value, int decimals)
{
    static constexpr std::int64_t kScale[] = {1000, 10000, 100000, 1000000};
    if (decimals > 6)
        return std::to_chars(out, out + 48, value).ptr;
    const int places = std::max(decimals, 3);
    const std::int64_t scale = kScale[places - 3];
    // A float times 10^6 is exact in a double, so this rounds the exact binary
    // value, ties to even, as printf does.
    const double scaled = std::nearbyint(static_cast<double>(value) * static_cast<double>(scale));
    if (!(std::fabs(scaled) < 1e15)) // a float this large is a whole number
        return std::to_chars(out, out + 48, static_cast<double>(value)).ptr;
    std::int64_t n = static_cast<std::int64_t>(scaled);
    if (n < 0) {
        *out++ = '-';
        n = -n;
    }
    out = std::to_chars(out, out + 24, n / scale).ptr;
    std::int64_t fraction = n % scale;
    if (fraction == 0)
        return out;
    int digits = places;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    *out++ = '.';
    for (int i = digits - 1; i >= 0; --i, fraction /= 10)
        out[i] = static_cast<char>('0' + fraction % 10);
    return out + digits;
}

bool writeWorkbook(const DaySource& source, std::int64_t period, const TableLayout& layout, OutputFile& output,
                   const std::string& outputPath, const std::function<void(std::int64_t)>& rowsDone,
                   std::string* error)
{
    const SheetRows rows(source, period, layout);
    ZipWriter zip(output, outputPath, now());
    if (!zip.addMember("[Content_Types].xml", contentTypes(), error)
        || !zip.addMember("_rels/.rels", packageRelations(), error)
        || !zip.addMember("xl/workbook.xml", workbookPart(dateText(layout.day)), error)
        || !zip.addMember("xl/_rels/workbook.xml.rels", workbookRelations(), error)
        || !zip.addMember("xl/styles.xml", styleSheet(rows.decimalsInUse()), error)
        || !zip.beginMember("xl/worksheets/sheet1.xml", error))
        return false;

    // Piece 0 is the sheet's head, the last one its tail; the rows between.
    const std::int64_t rowsPerPiece = std::max<std::int64_t>(16, kCellsPerPiece / (source.columns + 1));
    const std::int64_t rowPieces = (source.slots + rowsPerPiece - 1) / rowsPerPiece;
    const std::int64_t pieces = rowPieces + 2;
    const std::size_t maxRow = rows.maxRow();
    auto make = [&](std::int64_t p, SheetPiece& piece) {
        try {
            if (p == 0) {
                piece.text = rows.head(layout);
            } else if (p == pieces - 1) {
                piece.text = SheetRows::tail();
            } else {
                const std::int64_t first = (p - 1) * rowsPerPiece;
                const std::int64_t count = std::min(rowsPerPiece, source.slots - first);
                std::size_t used = 0;
                for (std::int64_t s = first; s < first + count; ++s) {
                    if (piece.text.size() - used < maxRow)
                        piece.text.resize(std::max(2 * piece.text.size(), used + maxRow));
                    used = static_cast<std::size_t>(rows.row(piece.text.data() + used, s) - piece.text.data());
                }
                piece.text.resize(used);
            }
            return piece.deflater.deflate(piece.text, piece.deflated);
        } catch (const std::bad_alloc&) {
            return false;
        }
    };
    auto take = [&](std::int64_t p, SheetPiece& piece) {
        if (!zip.appendPiece(piece.deflated, error))
            return false;
        if (p > 0 && p < pieces - 1) {
            // Pieces are appended in order, and the workers make only later ones.
            source.doneBefore(std::min(p * rowsPerPiece, source.slots));
            if (rowsDone)
                rowsDone(std::min(p * rowsPerPiece, source.slots));
        }
        return true;
    };

    const int workers = workerCount(source.slots * (source.columns + 1), rowPieces);
    PipelineEnd end = PipelineEnd::NoThread;
    if (workers > 1) {
        std::vector<SheetPiece> ring(2 * static_cast<std::size_t>(workers));
        end = runBlocksInOrder(pieces, ring, workers, make, take);
    }
    if (end == PipelineEnd::NoThread) {
        SheetPiece one;
        end = runBlocksInTurn(pieces, one, make, take);
    }
    if (end == PipelineEnd::MakeFailed) {
        *error = "Файл \"" + outputPath + "\" не записан: не хватает памяти.";
        return false;
    }
    return end == PipelineEnd::Done && zip.endMember(error) && zip.finish(error);
}

} // namespace arkivo
