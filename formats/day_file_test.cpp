/*
 * Checks day files from pure arithmetic up to whole files on disk. The expected numbers follow one
 * layout: an 18-byte header, 61 bytes per channel, then slots holding one 4-byte float per
 * channel, all little-endian. The file tests build a file with createDayFile in a scratch
 * directory and compare its raw bytes as well as what readDayFile returns, so a mistake shared by
 * writer and reader still shows. The later tests turn to bad headers, cut files, locks, links and
 * failed writes, where the state left on disk matters as much as the error code.
 */
#include "formats/day_file.h"
#include "formats/day_file_io.h"

#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace formats;

namespace {

// Rows differ by index in scale and register address, so descriptors stored in the wrong order
// compare unequal. For j = 6 the row has scaleLow -6, scaleHigh 106, registerAddress 4102 and
// decimals 2.
std::vector<ArchiveDescriptor> descriptors(int c)
{
    std::vector<ArchiveDescriptor> out;
    for (int j = 0; j < c; ++j) {
        ArchiveDescriptor d;
        d.scaleLow = -j;
        d.scaleHigh = 100 + j;
        d.alarmHigh = 90.5;
        d.deviceAddress = 1;
        d.registerAddress = 4096 + j;
        d.decimals = static_cast<std::int8_t>(j % 4);
        out.push_back(d);
    }
    return out;
}

// Fields stand in the order of a Windows SYSTEMTIME: the 4 between month and day is the weekday,
// Thursday 17 December 2026. The eight values all differ, so swapping two of them changes the
// encoded header.
const SystemTime kCreated{2026, 12, 4, 17, 23, 59, 30, 250};

// Builds the number from the highest byte down, so the result does not depend on the machine's
// byte order: bytes 00 00 4A 41 give 0x414A0000. Without the cast a signed char such as 0x9C would
// sign-extend and spoil the upper bits. The caller must keep at + 3 inside the string.
std::uint32_t u32At(const std::string& b, std::size_t at)
{
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(k)]);
    return v;
}

} // namespace

TEST(DayFile, NamesOfTodayAndTheNextDay)
{
    // The name is day then month, two digits each, with no year, so the same name comes round
    // again a year later.
    EXPECT_EQ(dayFileName(17, 12), "1712.arh");
    EXPECT_EQ(dayFileName(5, 3), "0503.arh");
    EXPECT_EQ(dayFileName(1, 1), "0101.arh");
    struct Case {
        int y, m, d;
        const char* next;
    };
    // Covers the ends of 30-day and 31-day months, the turn of the year and February. The 2100
    // rows expect a 29 February just as 2024 does: the leap day here follows division by four
    // alone.
    const Case cases[] = {
        {2026, 12, 31, "0101.arh"}, {2026, 4, 30, "0105.arh"}, {2026, 3, 31, "0104.arh"},
        {2023, 2, 28, "0103.arh"},  {2024, 2, 28, "2902.arh"}, {2024, 2, 29, "0103.arh"},
        {2026, 5, 30, "3105.arh"},  {2100, 2, 28, "2902.arh"}, {2100, 2, 29, "0103.arh"},
        {2026, 6, 30, "0107.arh"},  {2026, 9, 30, "0110.arh"}, {2026, 11, 30, "0112.arh"},
        {2026, 1, 31, "0102.arh"},  {2026, 12, 17, "1812.arh"}, {2026, 5, 10, "1105.arh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d));
        EXPECT_EQ(nextDayFileName(c.y, c.m, c.d), c.next);
    }
}

TEST(DayFile, SizesAndOffsets)
{
    struct Case {
        int c, t;
        std::uint64_t size;
        std::int64_t slots;
    };
    // Slots are 86400 / T rounded down, plus one. For 10 columns and T = 30 that is 2881, and the
    // size is 18 + 10 × 61 + 4 × 10 × 2881 = 115868. T = 7 does not divide the day: 12342 whole
    // periods, so 12343 slots. With no columns the size is 0, not a bare header.
    const Case cases[] = {{10, 30, 115868, 2881}, {3, 1, 1037013, 86401}, {8, 10, 277018, 8641},
                          {10, 60, 58268, 1441},  {5, 7, 18 + 305 + 4 * 5 * 12343, 12343}, {0, 1, 0, 86401}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.c) + " columns, T " + std::to_string(c.t));
        EXPECT_EQ(expectedDayFileSize(c.c, c.t), c.size);
        EXPECT_EQ(slotsPerFile(c.t), c.slots);
        EXPECT_LE(c.slots, kMaxDaySlots);
        // Without columns a slot has no bytes, so the slot count cannot be recovered from the
        // size.
        if (c.c > 0) {
            EXPECT_EQ(wholeSlotsInFile(c.size, c.c), c.slots);
        }
    }
    // 18 + 5 × 61 = 323 is where the values start; slot 100, column 2 is value 5 × 100 + 2 = 502,
    // so the offset is 323 + 4 × 502 = 2331.
    EXPECT_EQ(valueOffset(5, 100, 2), 2331u);
    EXPECT_EQ(valueOffset(4, 600, 2), 9870u);
    EXPECT_EQ(slotOffset(10, 0), 628u);
    EXPECT_EQ(slotOffset(4, 600), (4u * 600 + 61) * 4 + 18);
    // The seconds 86394 … 86399 of a day with T = 7 go to the last slot.
    EXPECT_EQ(86394 / 7, periodsPerDay(7));
    // Nothing negative ever becomes an offset.
    EXPECT_EQ(slotOffset(-5, 10), 18u);
    // A negative slot or column counts as 0, which gives the start of the value area, 18 + 3 × 61
    // = 201.
    EXPECT_EQ(valueOffset(3, -1, -1), slotOffset(3, 0));
    // Zero columns must not lead to a division by a slot size of zero, and a file that ends before
    // its value area has no slots.
    EXPECT_EQ(wholeSlotsInFile(100, 0), 0);
    EXPECT_EQ(wholeSlotsInFile(10, 3), 0);
}

TEST(DayFile, RecordsAreLittleEndianFieldByField)
{
    ArchiveHeader h;
    h.channelCount = 3;
    h.created = kCreated;
    const auto hb = encodeHeader(h);
    // The channel count comes first, then the eight time fields, two bytes each: 2 + 8 × 2 = 18.
    // The year 2026 is 0x07EA and so appears as EA 07.
    const std::uint8_t expectedHeader[18] = {0x03, 0x00, 0xEA, 0x07, 0x0C, 0x00, 0x04, 0x00, 0x11,
                                             0x00, 0x17, 0x00, 0x3B, 0x00, 0x1E, 0x00, 0xFA, 0x00};
    EXPECT_EQ(std::memcmp(hb.data(), expectedHeader, 18), 0);
    EXPECT_EQ(decodeHeader(hb), h);

    ArchiveDescriptor d;
    d.scaleLow = 1.0;       // 3F F0 00 … in big-endian
    d.scaleHigh = -2.0;     // C0 00 00 …
    d.deviceAddress = -2;
    d.registerAddress = 0x01020304;
    d.value = kNoValueMarker;
    d.decimals = -1;
    const auto db = encodeDescriptor(d);
    // In little-endian order the sign and exponent bytes of a double come last: scaleLow fills
    // bytes 0 to 7 and scaleHigh 8 to 15, so 3F sits at 7 and C0 at 15.
    EXPECT_EQ(db[7], 0x3F);
    EXPECT_EQ(db[6], 0xF0);
    EXPECT_EQ(db[15], 0xC0);
    const std::uint8_t device[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    const std::uint8_t reg[4] = {0x04, 0x03, 0x02, 0x01};
    // The marker is the float 11111, bit pattern 0x462D9C00, stored lowest byte first.
    const std::uint8_t marker[4] = {0x00, 0x9C, 0x2D, 0x46};
    EXPECT_EQ(std::memcmp(&db[48], device, 4), 0);
    EXPECT_EQ(std::memcmp(&db[52], reg, 4), 0);
    EXPECT_EQ(std::memcmp(&db[56], marker, 4), 0);
    // decimals is one signed byte, the last of the 61; the decoder must bring 0xFF back as -1, not
    // 255.
    EXPECT_EQ(db[60], 0xFF);
    EXPECT_EQ(decodeDescriptor(db), d);
}

TEST(DayFile, CreateWritesHeaderDescriptorsAndEveryMarker)
{
    testing_support::ScratchDir dir;
    const std::string name = dir.file("1712.arh");
    const auto descs = descriptors(10);
    const DayFileCreate c = createDayFile(name, kCreated, descs, 30);
    ASSERT_TRUE(c.ok()) << c.errorText;
    EXPECT_EQ(c.channelCount, 10);
    const std::string bytes = dir.read("1712.arh");
    ASSERT_EQ(bytes.size(), 115868u);
    ArchiveHeader h;
    h.channelCount = 10;
    h.created = kCreated;
    const auto hb = encodeHeader(h);
    EXPECT_EQ(bytes.substr(0, 18), std::string(hb.begin(), hb.end()));
    const auto d9 = encodeDescriptor(descs[9]);
    // The last descriptor ends at 18 + 61 × 10 = 628, exactly where the marker scan below begins.
    EXPECT_EQ(bytes.substr(18 + 61 * 9, 61), std::string(d9.begin(), d9.end()));
    std::size_t markers = 0;
    for (std::size_t at = 628; at < bytes.size(); at += 4)
        markers += bytes.compare(at, 4, std::string("\x00\x9C\x2D\x46", 4)) == 0;
    // Requires a marker in each of the 2881 × 10 = 28810 values, so a slot nobody has written
    // reads as no value rather than as 0.
    EXPECT_EQ(markers, (bytes.size() - 628) / 4);

    // Reading it back in bulk.
    const DayFileData data = readDayFile(name, slotsPerFile(30));
    ASSERT_TRUE(data.ok()) << data.errorText;
    EXPECT_EQ(data.header, h);
    EXPECT_EQ(data.descriptors, descs);
    EXPECT_EQ(data.slotCount, 2881);
    // Slot 2880, column 9 is the last value in the file, so this also checks that the read reaches
    // the end.
    EXPECT_EQ(data.value(2880, 9), kNoValueMarker);

    // An existing file is emptied and made anew.
    ASSERT_TRUE(createDayFile(name, kCreated, descriptors(2), 30).ok());
    EXPECT_EQ(dir.read("1712.arh").size(), expectedDayFileSize(2, 30));
}

TEST(DayFile, NoArchivedChannelGivesAnEmptyFile)
{
    testing_support::ScratchDir dir;
    dir.write("0101.arh", "old contents");
    const DayFileCreate c = createDayFile(dir.file("0101.arh"), kCreated, {}, 1);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.channelCount, 0);
    EXPECT_TRUE(dir.exists("0101.arh"));
    // The old contents must go even though nothing is written in their place. Such a file has no
    // header, which is why reading it below reports TooShort although creating it succeeded.
    EXPECT_EQ(dir.read("0101.arh").size(), 0u);
    const DayFileData d = readDayFile(dir.file("0101.arh"), 100);
    EXPECT_EQ(d.error, DayFileError::TooShort);
}

TEST(DayFile, SlotWritesLandInPlace)
{
    testing_support::ScratchDir dir;
    const std::string name = dir.file("0503.arh");
    ASSERT_TRUE(createDayFile(name, kCreated, descriptors(5), 1).ok());
    {
        // The inner scope closes the handle before the file is read again; an open handle keeps a
        // lock that makes a second opening for writing fail.
        DayFileOpen o = openDayFile(name, DayFile::Mode::Write);
        ASSERT_TRUE(o.ok()) << o.errorText;
        const float values[5] = {1.5f, -2.0f, 12.625f, 0.0f, 250.0f};
        std::string error;
        ASSERT_TRUE(writeSlot(o.file, 5, 100, values, &error)) << error;
        // Four values for five channels must be refused outright. Slot 101 keeps its markers,
        // which the check at 2331 + 12 confirms.
        const float wrong[4] = {};
        EXPECT_FALSE(writeSlot(o.file, 5, 101, wrong, &error));
    }
    const std::string bytes = dir.read("0503.arh");
    EXPECT_EQ(bytes.size(), expectedDayFileSize(5, 1));
    EXPECT_EQ(u32At(bytes, 2331), 0x414A0000u); // 12.625f
    // One column back, at 2327, is the -2.0 of column 1. Three columns on, at 2343, is column 0 of
    // slot 101.
    EXPECT_EQ(u32At(bytes, 2331 - 4), 0xC0000000u);
    EXPECT_EQ(u32At(bytes, 2331 + 12), 0x462D9C00u); // the next slot is untouched

    const DayFileData d = readDayFile(name, slotsPerFile(1));
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.value(100, 2), 12.625f);
    EXPECT_EQ(d.value(100, 4), 250.0f);
    EXPECT_EQ(d.value(99, 2), kNoValueMarker);
}

TEST(DayFile, HostileHeadersAndShortFilesAreErrors)
{
    testing_support::ScratchDir dir;
    struct Case {
        const char* what;
        std::string bytes;
        DayFileError error;
    };
    // The count is a signed 16-bit number, low byte first: FB FF is -5 and 30 75 is 0x7530 =
    // 30000.
    std::string negative(18, '\0');
    negative[0] = '\xFB'; // -5
    negative[1] = '\xFF';
    std::string absurd(18, '\0');
    absurd[0] = '\x30'; // 30000
    absurd[1] = '\x75';
    std::string zero(18, '\0');
    // The header announces two descriptors, but there is room for only one: 79 bytes where 18 + 2
    // × 61 = 140 are needed. The count itself is valid, so the error is TooShort.
    std::string cutDescriptors(18 + 61, '\0');
    cutDescriptors[0] = 2;
    const Case cases[] = {
        {"empty", "", DayFileError::TooShort},
        {"shorter than a header", "abc", DayFileError::TooShort},
        {"negative count", negative, DayFileError::BadChannelCount},
        {"absurd count", absurd, DayFileError::BadChannelCount},
        {"zero count", zero, DayFileError::BadChannelCount},
        {"descriptors cut", cutDescriptors, DayFileError::TooShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("x.arh", c.bytes);
        const DayFileData d = readDayFile(dir.file("x.arh"), 86401);
        EXPECT_EQ(d.error, c.error);
        EXPECT_NE(d.errorText.find("x.arh"), std::string::npos);
        EXPECT_TRUE(d.values.empty());
    }

    // A file cut inside its value area gives the whole slots that are there.
    ASSERT_TRUE(createDayFile(dir.file("cut.arh"), kCreated, descriptors(3), 1).ok());
    // Slot 10 starts at 18 + 183 + 120 = 321 and takes 12 bytes; only 5 remain, so slots 0 to 9
    // count as whole and give 30 values.
    ASSERT_EQ(::truncate(dir.file("cut.arh").c_str(), static_cast<off_t>(slotOffset(3, 10) + 5)), 0);
    const DayFileData d = readDayFile(dir.file("cut.arh"), 86401);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.slotCount, 10);
    EXPECT_EQ(d.values.size(), 30u);
    // And no more than asked for.
    EXPECT_EQ(readDayFile(dir.file("cut.arh"), 4).slotCount, 4);

    EXPECT_EQ(readDayFile(dir.file("none.arh"), 1).error, DayFileError::NotFound);
    EXPECT_EQ(createDayFile(dir.file("p.arh"), kCreated, descriptors(1), 0).error, DayFileError::BadPeriod);
    EXPECT_EQ(createDayFile(dir.file("q.arh"), kCreated, descriptors(201), 1).error,
              DayFileError::BadChannelCount);
    EXPECT_EQ(createDayFile(dir.file("no/such/dir.arh"), kCreated, descriptors(1), 1).error,
              DayFileError::OpenFailed);
}

TEST(DayFile, ALockedFileCannotBeOpenedOrCreated)
{
    testing_support::ScratchDir dir;
    const std::string name = dir.file("1105.arh");
    ASSERT_TRUE(createDayFile(name, kCreated, descriptors(2), 60).ok());
    DayFileOpen holder = openDayFile(name, DayFile::Mode::Read);
    ASSERT_TRUE(holder.ok());

    // Both openings belong to this one process, so the lock must conflict between handles, not
    // merely between processes. POSIX record locks taken with fcntl would let the second one
    // through.
    const DayFileOpen second = openDayFile(name, DayFile::Mode::Write);
    EXPECT_EQ(second.error, DayFileError::Locked);
    EXPECT_NE(second.errorText.find("1105.arh"), std::string::npos);
    // The lock has to be checked before the file is emptied; truncating while opening would
    // destroy the data of whoever holds it.
    EXPECT_EQ(createDayFile(name, kCreated, descriptors(1), 60).error, DayFileError::Locked);
    EXPECT_EQ(dir.read("1105.arh").size(), expectedDayFileSize(2, 60)); // not emptied

    holder.file.close();
    EXPECT_TRUE(openDayFile(name, DayFile::Mode::Write).ok());
}

TEST(DayFile, ALinkAtADayFilesNameIsNeitherWrittenNorMade)
{
    testing_support::ScratchDir dir;
    testing_support::ScratchDir elsewhere;
    const std::string kept = elsewhere.file("kept");
    ASSERT_TRUE(createDayFile(kept, kCreated, descriptors(2), 60).ok());
    const std::string before = elsewhere.read("kept");
    // A link to a day file elsewhere, and one to a file that does not exist yet.
    ASSERT_EQ(::symlink(kept.c_str(), dir.file("1105.arh").c_str()), 0);
    // This link dangles: an opening that follows links and may create files would make the target
    // in the other directory.
    ASSERT_EQ(::symlink(elsewhere.file("made").c_str(), dir.file("1205.arh").c_str()), 0);

    const DayFileOpen open = openDayFile(dir.file("1105.arh"), DayFile::Mode::Write);
    EXPECT_FALSE(open.ok());
    EXPECT_NE(open.errorText.find("символьная ссылка"), std::string::npos) << open.errorText;
    for (const char* name : {"1105.arh", "1205.arh"}) {
        const DayFileCreate c = createDayFile(dir.file(name), kCreated, descriptors(1), 60);
        EXPECT_EQ(c.error, DayFileError::OpenFailed) << name;
        EXPECT_NE(c.errorText.find(name), std::string::npos) << c.errorText;
    }
    EXPECT_EQ(elsewhere.read("kept"), before);
    EXPECT_FALSE(std::filesystem::exists(elsewhere.file("made")));
    // Reading through a link is harmless and stays possible.
    EXPECT_TRUE(openDayFile(dir.file("1105.arh"), DayFile::Mode::Read).ok());
}

TEST(DayFile, AFailedWriteIsReportedAndLeavesNoHalfFile)
{
    testing_support::ScratchDir dir;
    const std::string name = dir.file("2902.arh");
    // A file size limit makes the system cut the writes short and then refuse
    // them, as a full disk does.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that createDayFile can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, so it can be raised again without privileges. The file for
    // 17 channels at T = 1 needs over 5.8 million bytes, far above 100000, so creation is bound to
    // fail partway.
    small.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const DayFileCreate c = createDayFile(name, kCreated, descriptors(17), 1);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // The limit and handler are restored before the checks, so a failing check cannot leave them
    // in force for later tests.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(c.error, DayFileError::WriteFailed);
    EXPECT_NE(c.errorText.find("2902.arh"), std::string::npos);
    EXPECT_FALSE(dir.exists("2902.arh"));
}
