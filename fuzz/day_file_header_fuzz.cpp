// The day file's header and descriptor reader on any bytes: a file read as
// good has 1 … 200 columns, one descriptor each and only whole slots.
#include "formats/day_file_io.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The input is stored unchanged, so the length in size is also the file's length. The expected
    // results below are worked out from it.
    const std::string path = fuzz::writeInput("1005.arh", data, size);
    const formats::DayFileOpen open = formats::openDayFile(path, formats::DayFile::Mode::Read);
    fuzz::check(open.ok(), "a day file of ours opens");
    const formats::DayFileHeaderRead h = formats::readDayFileHeader(open.file);
    // The length is tested before the column count, so a cut header must be refused whatever bytes
    // it holds.
    fuzz::check(h.ok() == (size >= formats::kArchiveHeaderSize && h.header.channelCount >= 1
                               && h.header.channelCount <= 200),
        "the header is good exactly when it is whole with 1 … 200 columns");
    const formats::DayFileData d = formats::readDayFile(open.file, 1 << 20);
    // A good header is not enough here: the rest of the file may still be refused, and that counts
    // as a valid outcome.
    if (!d.ok())
        return 0;
    const int c = d.columns();
    fuzz::check(h.ok() && c == h.header.channelCount, "the same header both ways");
    fuzz::check(d.descriptors.size() == static_cast<std::size_t>(c), "one descriptor per column");
    fuzz::check(d.fileSize == size, "the file's size");
    fuzz::check(d.slotCount == formats::wholeSlotsInFile(size, c), "every whole slot and no more");
    // Values lie in one flat array, so 3 whole slots of 2 columns must give 6.
    fuzz::check(d.values.size() == static_cast<std::size_t>(d.slotCount) * static_cast<std::size_t>(c),
        "the values of the whole slots");
    return 0;
}
