// The editors' readers of "chanel.bas" on any bytes: Vistrel's list stays
// within its limit, and a file Kanavel wrote, read and written again, reads
// back the same rows. (The first reading may differ from the second: bytes
// that are valid UTF-8 are read as UTF-8, so a code-page text that happens to
// be valid UTF-8 changes its meaning once; what the editor writes is then
// stable.)
#include "formats/channel_base.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzz::writeInput("chanel.bas", data, size);
    const formats::ChannelList list = formats::readChannelList(path);
    fuzz::check(list.channels.size() <= static_cast<std::size_t>(formats::kEditorChannelLimit), "at most 255 in the list");

    formats::ChannelRows rows = formats::readChannelRows(path);
    std::string written;
    for (int round = 0; round < 2 && rows.ok(); ++round) {
        const formats::EncodedFile encoded = formats::encodeChannelRows(rows.rows);
        if (!encoded.ok())
            return 0; // a text the code page cannot hold is refused, not written
        const std::string again = fuzz::writeInput("again.bas",
            reinterpret_cast<const std::uint8_t*>(encoded.bytes.data()), encoded.bytes.size());
        formats::ChannelRows back = formats::readChannelRows(again);
        fuzz::check(back.ok(), "a written file reads back");
        fuzz::check(back.rows.size() == rows.rows.size(), "as many rows read back as written");
        if (round == 1)
            for (std::size_t i = 0; i < rows.rows.size(); ++i) {
                const std::string a = formats::formatChannelLine(rows.rows[i]);
                const std::string b = formats::formatChannelLine(back.rows[i]);
                fuzz::check(a == b, "a row the editor wrote reads back as written", a + " | " + b);
            }
        rows = std::move(back);
    }
    return 0;
}
