// The day's table made from values in memory is byte for byte the table the
// export engine writes for a day file with those values and channels.
#include "central/table_download.h"

#include "export/export_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace arkivo::testing;

// Scale, device, register and decimals are the same numbers as in the matching line of kBase; the
// test requires further down that the export took its names from there.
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

// The second name holds quotes and a semicolon, so the quoting of titles is compared too, and the
// third line has no unit.
const char* const kBase =
    "TE1\\Вода на входе/°C(0.000,150.000)10.000;140.000[5.000|145.000]R>0<1#1$4096:1~a\r\r\n"
    "V3\\Клапан \"А\"; открытие/%(0.000,100.000)0.000;100.000[0.000|100.000]R>0<1#2$4098:2~a\r\r\n"
    "P1\\Давление/(0.000,10.000)0.000;10.000[0.000|10.000]R>0<1#2$4100:2~a\r\r\n";

using TableDownload = ArchiveExport;

TEST_F(TableDownload, MatchesTheExportOfADayFileWithTheSameValuesAndChannels)
{
    // A day of minutes (1441 slots, the last at 24:00) in three columns:
    // gaps, negatives, values that round at the third decimal, a huge one.
    constexpr int kSlots = 1441, kColumns = 3;
    // Slots skipped below keep the fixture's unwritten value, which is turned into NaN for the
    // table in memory.
    std::vector<float> values = unwritten(kColumns, kSlots);
    for (int s = 0; s < kSlots; ++s) {
        if (s % 7 == 3)
            continue; // nothing recorded
        // Runs from -20 at slot 0 through zero at slot 320 to 70 at slot 1440; slot 1 gives
        // -19.9375, which has more than three decimals.
        values[s * kColumns] = static_cast<float>(s) * 0.0625f - 20.0f;
        values[s * kColumns + 1] = s % 5 == 0 ? 11111.0f : static_cast<float>(s) / 3.0f;
        // Slot 700 is a multiple of 7, so the gap rule does not skip it and the huge value is
        // really written.
        values[s * kColumns + 2] = s == 700 ? 3.4e7f : 1.0005f * static_cast<float>(s % 11);
    }
    write("chanel.bas", kBase);
    const std::string dayFile = write("0401.arh",
        tableDayFile({descriptor(0, 150, 1, 4096, 1), descriptor(0, 100, 2, 4098, 2), descriptor(0, 10, 2, 4100, 2)},
                     values, createdOn(2027, 1, 3)));
    arkivo::ExportOptions options;
    options.format = arkivo::ExportFormat::Table;
    const arkivo::ExportResult exported = arkivo::exportDayFile(dayFile, options);
    ASSERT_TRUE(exported.ok()) << exported.error;
    // Without this the export could have titled its columns some other way, and a difference in
    // the titles would say nothing about the values.
    ASSERT_TRUE(exported.namedFromBase);

    central::DayTable table;
    table.period = 60;
    const std::vector<std::tuple<const char*, const char*, const char*>> channels = {
        {"TE1", "Вода на входе", "°C"}, {"V3", "Клапан \"А\"; открытие", "%"}, {"P1", "Давление", ""}};
    for (int j = 0; j < kColumns; ++j) {
        central::TableColumn c;
        std::tie(c.code, c.name, c.unit) = channels[static_cast<std::size_t>(j)];
        for (int s = 0; s < kSlots; ++s) {
            const float v = values[s * kColumns + j];
            // Both sides start from the same floats; just the sign for a gap differs, the marker
            // in the day file and NaN in the table.
            c.values.push_back(v == formats::kNoValueMarker ? std::nanf("") : v);
        }
        table.columns.push_back(std::move(c));
    }
    // The date agrees with the day file's name, 0401: day 4, month 1.
    const std::string made = central::dayTableCsv(table, {2027, 1, 4});
    const std::string expected = readAll(exported.outputPath);
    // Equal sizes are asserted first because std::mismatch below is given no end for expected and
    // would read past a shorter one.
    ASSERT_EQ(made.size(), expected.size());
    EXPECT_TRUE(made == expected) << "first difference at byte "
                                  << (std::mismatch(made.begin(), made.end(), expected.begin()).first - made.begin());
    EXPECT_EQ(central::dayTableFileName("k1", {2027, 1, 4}), "k1-0401.table.csv");
}

} // namespace
