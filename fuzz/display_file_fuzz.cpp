// The display reader on any bytes: every screen keeps within the reader's
// capacity, and a file the editor wrote, read and written again, reads back
// the same screens (the first reading may take a code-page text that happens
// to be valid UTF-8 for UTF-8; what is written then stays as it is).
#include "formats/display_file.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr int kCapacity = formats::kStationScreenCapacity;
    const std::string path = fuzz::writeInput("display.dat", data, size);
    const formats::DisplayLoad first = formats::readDisplayFile(path, kCapacity);
    if (!first.ok())
        return 0;
    for (const auto& s : first.screens)
        fuzz::check(s.slotCount >= 0 && s.slotCount <= static_cast<int>(s.positions.size())
                && s.positions.size() == static_cast<std::size_t>(kCapacity),
            "slot counts within the capacity");
    formats::ScreenSet screens = first.screens;
    for (int round = 0; round < 2; ++round) {
        const formats::EncodedDisplay encoded = formats::encodeDisplayFile(screens);
        if (!encoded.ok())
            return 0;
        const std::string again = fuzz::writeInput("again.dat",
            reinterpret_cast<const std::uint8_t*>(encoded.bytes.data()), encoded.bytes.size());
        const formats::DisplayLoad back = formats::readDisplayFile(again, kCapacity);
        fuzz::check(back.ok(), "a written file reads back");
        fuzz::check(back.screens.size() == screens.size(), "as many screens read back as written");
        if (round == 1)
            for (std::size_t i = 0; i < screens.size(); ++i) {
                const auto& a = screens[i];
                const auto& b = back.screens[i];
                fuzz::check(a.number == b.number && a.name == b.name && a.slotCount == b.slotCount
                        && a.positions == b.positions,
                    "a screen the editor wrote reads back as written", a.name);
            }
        screens = back.screens;
    }
    return 0;
}
