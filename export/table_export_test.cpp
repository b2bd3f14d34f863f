// The table and the workbook: column titles, dates, decimal separators, empty
// cells, and the sheet inside the workbook's zip.
#include "export/export_fixture.h"

#include "formats/day_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace {

using namespace arkivo::testing;

formats::ArchiveDescriptor descriptor(double low, double high, int device, int reg, int decimals)
{
    formats::ArchiveDescriptor d;
    d.scaleLow = low;
    d.scaleHigh = high;
    d.deviceAddress = device;
    d.registerAddress = reg;
    d.decimals = static_cast<std::int8_t>(decimals);
    return d;
}

// Three channels, the middle one not archived: the file has two columns.
const std::vector<formats::ArchiveDescriptor> kColumns = {descriptor(0, 150, 1, 4096, 1),
                                                         descriptor(0, 100, 2, 4098, 2)};
const char* const kBase =
    "TE1\\Вода на входе/°C(0.000,150.000)10.000;140.000[5.000|145.000]R>0<1#1$4096:1~a\r\r\n"
    "TE2\\Вода на выходе/°C(0.000,150.000)10.000;140.000[5.000|145.000]R>0<0#1$4097:1~a\r\r\n"
    "V3\\Клапан \"А\"; открытие/%(0.000,100.000)0.000;100.000[0.000|100.000]R>0<1#2$4098:2~a\r\r\n";

class TableExport : public ArchiveExport {
protected:
    // A failed export is recorded without leaving the helper, since ASSERT_ macros need a void
    // function; the result still goes back to the caller.
    arkivo::ExportResult exportAs(const std::string& dayFile, arkivo::ExportFormat format, char separator = ',')
    {
        arkivo::ExportOptions options;
        options.format = format;
        options.decimalSeparator = separator;
        arkivo::ExportResult r = arkivo::exportDayFile(dayFile, options);
        EXPECT_TRUE(r.ok()) << r.error;
        return r;
    }
    // Cutting "arh" leaves the dot, so "1712.arh" is expected to give "1712.table.csv". Each call
    // exports anew to that same path, so a test comparing two exports keeps the lines, not the
    // file.
    std::vector<std::string> tableLines(const std::string& dayFile, char separator = ',')
    {
        const arkivo::ExportResult r = exportAs(dayFile, arkivo::ExportFormat::Table, separator);
        EXPECT_EQ(r.outputPath, dayFile.substr(0, dayFile.size() - 3) + "table.csv");
        return linesOf(readAll(r.outputPath));
    }
};

TEST_F(TableExport, HeaderNamesTheColumnsAfterAMatchingChannelBaseOnly)
{
    const std::string file = write("1712.arh", tableDayFile(kColumns, unwritten(2, 3), createdOn(2026, 12, 16)));
    // The three bytes in front are the UTF-8 byte order mark. The numbers count the file's
    // columns, not the channels of the base.
    const std::string numbered = "\xEF\xBB\xBF" "Дата и время;канал 1;канал 2";

    EXPECT_EQ(tableLines(file).front(), numbered) << "no channel base beside the file";

    write("chanel.bas", kBase);
    arkivo::ExportOptions table;
    table.format = arkivo::ExportFormat::Table;
    const arkivo::ExportResult named = arkivo::exportDayFile(file, table);
    ASSERT_TRUE(named.ok()) << named.error;
    EXPECT_TRUE(named.namedFromBase);
    // The second title holds ";" and quotation marks, so it is quoted and its inner marks are
    // doubled; the first needs neither and stays bare.
    EXPECT_EQ(linesOf(readAll(named.outputPath)).front(),
              "\xEF\xBB\xBF" "Дата и время;TE1 Вода на входе [°C];\"V3 Клапан \"\"А\"\"; открытие [%]\"");

    // Each base spoils the match in its own way. In the last the count is still two, and only the
    // comparison channel by channel notices TE2 (0 to 150, register 4097) where the file has 0 to
    // 100 and 4098. Its two replacements keep the length, so the position that rfind takes from an
    // unchanged kBase still fits.
    struct Mismatch {
        const char* what;
        std::string base;
    } const mismatches[] = {
        {"one archived channel more",
         std::string(kBase) + "F4\\Расход/м3/ч(0.000,50.000)0.000;50.000[0.000|50.000]R>0<1#3$1:0~a\r\r\n"},
        {"another range", std::string(kBase).replace(std::string(kBase).find("0.000,100.000"), 13, "0.000,200.000")},
        {"another register", std::string(kBase).replace(std::string(kBase).find("$4098"), 5, "$4099")},
        {"the second channel archived instead of the third",
         std::string(kBase).replace(std::string(kBase).find(">0<0"), 4, ">0<1").replace(std::string(kBase).rfind(">0<1"), 4, ">0<0")},
    };
    for (const Mismatch& m : mismatches) {
        write("chanel.bas", m.base);
        EXPECT_EQ(tableLines(file).front(), numbered) << m.what;
    }
}

TEST_F(TableExport, DecimalCommaOrPointAndEmptyCellsForTheMarker)
{
    std::vector<float> values = unwritten(2, 1441);
    values[61 * 2] = 12.5f;
    values[100 * 2] = -0.5f;
    // Above this channel's range of 0 to 100, as -0.5 is below the other's 0. Both are expected
    // unclipped, and with three decimals although the channels have 1 and 2.
    values[100 * 2 + 1] = 250.0f;
    const std::string file = write("0503.arh", tableDayFile(kColumns, values, createdOn(2026, 3, 4)));

    const std::vector<std::string> comma = tableLines(file);
    ASSERT_EQ(comma.size(), 1442u);
    EXPECT_EQ(comma[1], "05.03.2026 00:00:00;;");
    EXPECT_EQ(comma[62], "05.03.2026 01:01:00;12,500;");
    EXPECT_EQ(comma[101], "05.03.2026 01:40:00;-0,500;250,000");

    const std::vector<std::string> point = tableLines(file, '.');
    EXPECT_EQ(point[62], "05.03.2026 01:01:00;12.500;");
    EXPECT_EQ(point[101], "05.03.2026 01:40:00;-0.500;250.000");
    EXPECT_EQ(point.front(), comma.front());
}

TEST_F(TableExport, EveryLineCarriesTheDateAndTheMidnightSlotTheNextDays)
{
    // T = 1: 86 401 slots, the last one starting at 24:00:00.
    const std::string file = write("3112.arh", tableDayFile({descriptor(0, 1, 0, 0, 0)}, unwritten(1, 86401),
                                                            createdOn(2026, 12, 30)));
    const std::vector<std::string> lines = tableLines(file);
    ASSERT_EQ(lines.size(), 86402u);
    std::size_t onTheDay = 0;
    // Leaves out the header and the last line. With position 0, rfind can match only at the start
    // of the line, which makes it a prefix test.
    for (std::size_t i = 1; i + 1 < lines.size(); ++i)
        onTheDay += lines[i].rfind("31.12.2026 ", 0) == 0;
    EXPECT_EQ(onTheDay, 86400u);
    EXPECT_EQ(lines[1], "31.12.2026 00:00:00;");
    EXPECT_EQ(lines[86400], "31.12.2026 23:59:59;");
    EXPECT_EQ(lines.back(), "01.01.2027 00:00:00;");
}

TEST_F(TableExport, IsoTimeWritesYearFirstAndChangesNothingElse)
{
    // Across a year's end, with the midnight slot of the next day.
    std::vector<float> values = unwritten(2, 1441);
    values[61 * 2] = 12.5f;
    const std::string file = write("3112.arh", tableDayFile(kColumns, values, createdOn(2026, 12, 30)));
    const std::vector<std::string> russian = tableLines(file);
    arkivo::ExportOptions options;
    options.format = arkivo::ExportFormat::Table;
    options.isoTime = true;
    const arkivo::ExportResult r = arkivo::exportDayFile(file, options);
    ASSERT_TRUE(r.ok()) << r.error;
    const std::vector<std::string> iso = linesOf(readAll(r.outputPath));
    ASSERT_EQ(iso.size(), russian.size());
    EXPECT_EQ(iso.front(), russian.front());
    EXPECT_EQ(iso[1], "2026-12-31 00:00:00;;");
    EXPECT_EQ(iso[62], "2026-12-31 01:01:00;12,500;");
    EXPECT_EQ(iso.back(), "2027-01-01 00:00:00;;");
    // "ДД.ММ.ГГГГ" becomes "ГГГГ-ММ-ДД" on every line, the rest byte for byte.
    for (std::size_t i = 1; i < iso.size(); ++i) {
        // For "31.12.2026 00:00:00;;" the pieces are "2026", "12", "31" and the rest from position
        // 10, its space included.
        const std::string& ru = russian[i];
        ASSERT_EQ(iso[i], ru.substr(6, 4) + "-" + ru.substr(3, 2) + "-" + ru.substr(0, 2) + ru.substr(10)) << i;
    }
}

TEST_F(TableExport, TheYearComesFromTheNameOrTheFilesCreation)
{
    // "1712" made on that very day keeps 2025, and "2902" made on 1 March 2025 passes over 2026
    // and 2027. A year in the name outranks the creation date, whatever follows it, and "saved"
    // has no digits to read, so the creation date itself is used.
    struct Case {
        const char* name;
        formats::SystemTime created;
        const char* firstLine;
    } const cases[] = {
        {"1712.arh", createdOn(2025, 12, 17), "17.12.2025 00:00:00;"},
        {"0101.arh", createdOn(2025, 12, 31), "01.01.2026 00:00:00;"}, // made the day before
        {"2902.arh", createdOn(2025, 3, 1), "29.02.2028 00:00:00;"},   // the next year that has it
        {"0503-2019.arh", createdOn(2025, 3, 4), "05.03.2019 00:00:00;"},
        {"0503-2019-2.arh", createdOn(2025, 3, 4), "05.03.2019 00:00:00;"},
        {"saved.arh", createdOn(2024, 7, 9), "09.07.2024 00:00:00;"},
    };
    for (const Case& c : cases) {
        const std::string file = write(c.name, tableDayFile({descriptor(0, 1, 0, 0, 0)}, unwritten(1, 3), c.created));
        const std::vector<std::string> lines = tableLines(file);
        ASSERT_GE(lines.size(), 2u) << c.name;
        EXPECT_EQ(lines[1], c.firstLine) << c.name;
    }
}

TEST_F(TableExport, APartOfTheDayKeepsItsTimesAndTheColumnsChosen)
{
    std::vector<float> values = unwritten(2, 1441);
    values[61 * 2] = 12.5f;
    values[62 * 2 + 1] = 7.0f;
    write("chanel.bas", kBase);
    const std::string file = write("0503.arh", tableDayFile(kColumns, values, createdOn(2026, 3, 4)));
    arkivo::ExportOptions options;
    options.format = arkivo::ExportFormat::Table;
    options.outputPath = (m_dir / "part.csv").string();
    options.firstSlot = 61;
    options.slotLimit = 3;
    // Titles and values must both follow this order, while the times stay those of slots 61 to 63.
    // So 12.5, from column 0 of slot 61, is expected in the last cell of the first line.
    options.columns = {1, 0};
    const arkivo::ExportResult r = arkivo::exportDayFile(file, options);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.lines, 3);
    EXPECT_EQ(linesOf(readAll(r.outputPath)),
              (std::vector<std::string>{
                  "\xEF\xBB\xBF" "Дата и время;\"V3 Клапан \"\"А\"\"; открытие [%]\";TE1 Вода на входе [°C]",
                  "05.03.2026 01:01:00;;12,500", "05.03.2026 01:02:00;7,000;", "05.03.2026 01:03:00;;"}));

    // Slots run from 0 to 1440 and columns from 0 to 1, so each pair is one step outside a single
    // limit and must be refused.
    for (const auto& [first, column] : {std::pair{1441, 0}, std::pair{-1, 0}, std::pair{0, 2}}) {
        options.firstSlot = first;
        options.columns = {column};
        EXPECT_FALSE(arkivo::exportDayFile(file, options).ok()) << first << " " << column;
    }
}

// Reads the member's bytes from unzip's standard output (-p) until the pipe ends, and only then
// takes the exit status; a status other than 0, as unzip gives for a damaged archive, fails the
// test. If no pipe opens, the text is empty.
std::string unzipped(const std::string& zip, const char* member)
{
    const std::string command = std::string(UNZIP_PROGRAM) + " -p '" + zip + "' " + member;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string text;
    std::array<char, 65536> buf{};
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0;)
        text.append(buf.data(), n);
    EXPECT_EQ(::pclose(pipe), 0) << command;
    return text;
}

// Returns the whole cell element, because numberFormatOf needs its s attribute. The quotation mark
// after ref keeps "A1" from matching "A10". A cell that is absent or has no content gives an empty
// string.
std::string cellOf(const std::string& sheet, const std::string& ref)
{
    const std::regex cell("<c r=\"" + ref + "\"[^>]*>(<v>[^<]*</v>|<is>.*?</is>)</c>");
    std::smatch m;
    return std::regex_search(sheet, m, cell) ? m.str(0) : std::string();
}

// The number format of the cell's style, by the style index in s="…".
std::string numberFormatOf(const std::string& styles, const std::string& cell)
{
    std::smatch m;
    if (!std::regex_search(cell, m, std::regex(" s=\"([0-9]+)\"")))
        return "general";
    const int index = std::stoi(m.str(1));
    // The search starts at cellXfs because cellStyleXfs, earlier in the style sheet, has xf
    // entries too and would shift the index. Style 3 of cell B2 is the fourth entry here, with
    // format id 165, whose formatCode is "0.0".
    const std::size_t xfs = styles.find("<cellXfs");
    std::string rest = styles.substr(xfs);
    const std::regex xf("<xf [^>]*numFmtId=\"([0-9]+)\"");
    auto it = std::sregex_iterator(rest.begin(), rest.end(), xf);
    for (int i = 0; i < index && it != std::sregex_iterator(); ++i)
        ++it;
    if (it == std::sregex_iterator())
        return "missing style";
    const std::string id = it->str(1);
    if (id == "0")
        return "general";
    // Finds only formats that the style sheet declares itself; an id without such an entry is
    // reported as built-in.
    if (!std::regex_search(styles, m, std::regex("<numFmt numFmtId=\"" + id + "\" formatCode=\"([^\"]*)\"")))
        return "built-in " + id;
    return m.str(1);
}

TEST_F(TableExport, WorkbookHoldsNumbersDatesEmptyMarkersAndAFrozenHeader)
{
    // Three slots (the period is then 8 hours); the second column unwritten in slot 1.
    std::vector<float> values = {12.5f, 3.14159f, -0.75f, 11111.0f, 100.0f, 0.125f};
    // One of the three directory entries counted at the end, with the day file and the workbook; a
    // leftover temporary file would be a fourth.
    write("chanel.bas", kBase);
    // Slot s is row s + 2 and the date takes column A, so the value missing from slot 1 belongs in
    // C3 and the 0.125 of slot 2 in C4.
    const std::string file = write("3112.arh", tableDayFile(kColumns, values, createdOn(2026, 12, 30)));
    const arkivo::ExportResult r = exportAs(file, arkivo::ExportFormat::Xlsx);
    EXPECT_EQ(r.outputPath, (m_dir / "3112.xlsx").string());
    EXPECT_EQ(r.lines, 3);

    const std::string sheet = unzipped(r.outputPath, "xl/worksheets/sheet1.xml");
    const std::string styles = unzipped(r.outputPath, "xl/styles.xml");
    ASSERT_FALSE(sheet.empty());

    // The header row, three date cells and five of six values.
    const std::regex cell("<c ");
    // The space in the pattern keeps the cols and col elements out of the count.
    const std::ptrdiff_t cells =
        std::distance(std::sregex_iterator(sheet.begin(), sheet.end(), cell), std::sregex_iterator());
    EXPECT_EQ(cells, 3 + 3 + 5);
    EXPECT_NE(cellOf(sheet, "B1").find("TE1 Вода на входе [°C]"), std::string::npos) << cellOf(sheet, "B1");
    EXPECT_NE(sheet.find("state=\"frozen\""), std::string::npos);
    EXPECT_NE(sheet.find("ySplit=\"1\""), std::string::npos);

    // 31 December 2026 is day 46387 of the spreadsheet calendar; slot 1 starts at 08:00.
    EXPECT_NE(cellOf(sheet, "A2").find("<v>46387</v>"), std::string::npos) << cellOf(sheet, "A2");
    // Eight of 24 hours add a third of a day; only the first digits are compared, as the fraction
    // has no end.
    EXPECT_NE(cellOf(sheet, "A3").find("<v>46387.3333"), std::string::npos) << cellOf(sheet, "A3");
    EXPECT_EQ(numberFormatOf(styles, cellOf(sheet, "A3")), "dd.mm.yyyy hh:mm:ss");

    EXPECT_NE(cellOf(sheet, "B2").find("<v>12.5</v>"), std::string::npos) << cellOf(sheet, "B2");
    EXPECT_EQ(numberFormatOf(styles, cellOf(sheet, "B2")), "0.0");
    // The stored number keeps three decimals while the style shows two: 0.125 times 1000 is 125,
    // written after the point in full.
    EXPECT_NE(cellOf(sheet, "C4").find("<v>0.125</v>"), std::string::npos) << cellOf(sheet, "C4");
    EXPECT_EQ(numberFormatOf(styles, cellOf(sheet, "C4")), "0.00");
    // A cell holds the number the table export prints, not the float's long tail.
    EXPECT_NE(cellOf(sheet, "C2").find("<v>3.142</v>"), std::string::npos) << cellOf(sheet, "C2");
    EXPECT_EQ(cellOf(sheet, "C3"), "") << "the marker's cell stays empty";
    EXPECT_NE(cellOf(sheet, "B3").find("<v>-0.75</v>"), std::string::npos) << cellOf(sheet, "B3");

    // Nothing is left beside the workbook.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 3);
}

} // namespace
