// The workbook's numbers, and a whole day's workbook read back by an
// independent reader (openpyxl) cell for cell against the table export.
#include "export/export_fixture.h"
#include "export/xlsx_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace arkivo::testing;

std::string cellNumber(float v, int decimals)
{
    char buf[64];
    return {buf, arkivo::appendCellNumber(buf, v, decimals)};
}

// printf's text of the value with the decimals the table prints, trailing
// zeros and a bare point dropped.
std::string printfTrimmed(float v, int decimals)
{
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", std::max(decimals, 3), static_cast<double>(v));
    std::string s = buf;
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.')
            s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

TEST(WorkbookCells, ANumberIsTheTablesRoundedValueWithoutTrailingZeros)
{
    struct Case {
        float v;
        int decimals;
        const char* text;
    };
    const Case cases[] = {
        {12.5f, 1, "12.5"},
        {3.14159f, 2, "3.142"},
        {-0.75f, 0, "-0.75"},
        {100.0f, 0, "100"},
        {0.0005f, 3, "0.001"},          // 0.000500000024 rounds up
        {-0.0004f, 3, "0"},             // no "-0"
        {123.456789f, 5, "123.45679"},
        {0.1f, 6, "0.1"},
        {1e12f, 3, "999999995904"},     // the float's exact value
        {1.1f, 8, "1.1"},               // past six decimals: the float's shortest text
        {-4800.25f, 4, "-4800.25"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cellNumber(c.v, c.decimals), c.text) << c.v << " with " << c.decimals;

    // Across magnitudes and decimals, the same text as printf's; where a float
    // is too large for that, the same number.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> mantissa(-10, 10);
    std::uniform_int_distribution<int> exponent(-6, 38);
    for (int i = 0; i < 20000; ++i) {
        const float v = mantissa(random) * std::pow(10.0f, static_cast<float>(exponent(random)));
        if (!std::isfinite(v))
            continue;
        const int decimals = i % 7;
        const std::string ours = cellNumber(v, decimals);
        const std::string theirs = printfTrimmed(v, decimals);
        if (std::fabs(v) < 1e9f)
            ASSERT_EQ(ours, theirs) << v << " with " << decimals;
        else
            ASSERT_EQ(std::strtod(ours.c_str(), nullptr), std::strtod(theirs.c_str(), nullptr)) << ours;
    }
}

class WholeDayWorkbook : public ArchiveExport {};

TEST_F(WholeDayWorkbook, ReadsBackCellForCellAsTheTable)
{
    // 17 columns at T = 10: 8 641 slots, enough pieces of the sheet for
    // several threads; decimals 0 … 3; gaps in one column and an unwritten end.
    constexpr int kColumns = 17;
    constexpr int kSlots = 8641;
    std::vector<formats::ArchiveDescriptor> descriptors(kColumns);
    for (int j = 0; j < kColumns; ++j)
        descriptors[static_cast<std::size_t>(j)].decimals = static_cast<std::int8_t>(j % 4);
    std::vector<float> values(static_cast<std::size_t>(kColumns) * kSlots);
    for (int s = 0; s < kSlots; ++s)
        for (int j = 0; j < kColumns; ++j) {
            float v = static_cast<float>((j % 3 == 0 ? 4800 : 1.6) * std::sin(s / 300.0 + j));
            if ((j == 5 && s % 700 < 40) || s >= 8000)
                v = 11111.0f;
            values[static_cast<std::size_t>(s) * kColumns + static_cast<std::size_t>(j)] = v;
        }
    const std::string day = write("0403.arh", tableDayFile(descriptors, values, createdOn(2026, 3, 3)));

    arkivo::ExportOptions options;
    options.format = arkivo::ExportFormat::Table;
    options.decimalSeparator = '.';
    const arkivo::ExportResult table = arkivo::exportDayFile(day, options);
    ASSERT_TRUE(table.ok()) << table.error;
    options.format = arkivo::ExportFormat::Xlsx;
    const arkivo::ExportResult book = arkivo::exportDayFile(day, options);
    ASSERT_TRUE(book.ok()) << book.error;
    EXPECT_EQ(book.lines, kSlots);

    // Every member's CRC and length as unzip checks them.
    const std::string test = std::string(UNZIP_PROGRAM) + " -tqq '" + book.outputPath + "'";
    EXPECT_EQ(std::system(test.c_str()), 0) << test;

    const std::string check = std::string(PYTHON_PROGRAM) + " '" + WORKBOOK_CHECK_SCRIPT + "' '" + book.outputPath
                              + "' '" + table.outputPath + "' B=0 C=0.0 D=0.00 E=0.000 F=0";
    EXPECT_EQ(std::system(check.c_str()), 0) << check;
}

} // namespace
