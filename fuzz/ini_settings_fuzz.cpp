// The INI reader on any bytes. The input is a key name (printable ASCII), a newline, and the
// text of a settings file. A value that reads as text, written back under its
// key and read again, is the same text, and the other keys keep their values;
// a value encoded and decoded on its own comes back as it was.
#include "fuzz/fuzz_support.h"
#include "platform/ini_settings.h"

#include <array>

namespace {

constexpr std::string_view kGroup = "Settings";
constexpr std::array<std::string_view, 4> kOthers = {"ComPort", "Start_ON", "T_period", "BaudRate"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\n');
    if (cut == std::string_view::npos)
        return 0;
    const std::string_view key = input.substr(0, cut);
    // The station's keys are plain ASCII names; the file's store has no way
    // to write a name that is no text.
    for (const char c : key)
        if (c < 0x20 || c > 0x7e)
            return 0;
    const std::string_view text = input.substr(cut + 1);

    // The rest of the input as one right-hand side, too.
    if (const auto value = platform::iniDecodeValue(text)) {
        const std::string encoded = platform::iniEncodeValue(*value);
        const auto back = platform::iniDecodeValue(encoded);
        fuzz::check(back == value, "a decoded value encodes and decodes to itself", encoded);
    }

    const auto read = platform::iniLookup(text, kGroup, key);
    if (!read)
        return 0;
    std::array<std::optional<std::string>, kOthers.size()> before;
    for (std::size_t i = 0; i < kOthers.size(); ++i)
        before[i] = platform::iniLookup(text, kGroup, kOthers[i]);
    const std::string written = platform::iniReplace(text, kGroup, key, platform::iniEncodeValue(*read));
    fuzz::check(platform::iniLookup(written, kGroup, key) == read, "a value read and written reads back the same",
        *read);
    for (std::size_t i = 0; i < kOthers.size(); ++i)
        if (kOthers[i] != key)
            fuzz::check(platform::iniLookup(written, kGroup, kOthers[i]) == before[i],
                "writing one key leaves the others as they were", kOthers[i]);
    // Written once more, the file stays as it is.
    fuzz::check(platform::iniReplace(written, kGroup, key, platform::iniEncodeValue(*read)) == written,
        "a value written again changes nothing");
    return 0;
}
