// The display file "display.dat": which channels each screen of each page kind
// shows. A sequence of five-line blocks, code page 1251, CR LF line ends:
//   #Display
//   $<number>        high byte page kind 0 … 6, low byte index within the kind
//   C:<slot count>
//   I:<channel>;<channel>;…;   one value per slot, -1 for an empty slot
//   D:<name>
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

inline constexpr const char* kDisplayFileName = "display.dat";
inline constexpr int kPageKinds = 7;
// Slots a screen holds in the station and in the display editor.
inline constexpr int kStationScreenCapacity = 42;
inline constexpr int kEditorScreenCapacity = 30;
// Within one kind at most 256 screens can be numbered.
inline constexpr int kMaxScreensPerKind = 256;

// The slots a page of the kind takes (8, 8, 16, 16, 30, 8, 8); 0 for another kind.
int pageSlotCount(int kind);

struct CDisplayScreen {
    std::uint16_t number = 0;
    std::string name;                 // UTF-8
    std::int32_t slotCount = 0;       // slots listed; 0 … positions.size()
    std::vector<std::int32_t> positions; // the reader's capacity; -1 = empty

    int kind() const { return number >> 8; }
    int index() const { return number & 0xFF; }
};

using ScreenSet = std::vector<CDisplayScreen>;

struct DisplayLoad {
    ScreenSet screens;
    std::vector<std::string> warnings; // what was ignored (values over capacity, a cut block)
    std::string error;                 // names the file; empty when it was read

    bool ok() const { return error.empty(); }
};

// Builds the screen set from a file's UTF-8 text. Reading stops at the first
// line 1 that is not exactly "#Display". A count above the capacity keeps the
// first `capacity` values (the rest are ignored, never stored) and a negative
// count lists no slot; both are noted in warnings. A block cut short by the end
// of the text is dropped with a warning. Slots the positions line does not
// reach are empty.
DisplayLoad parseDisplayText(std::string_view text, int capacity);
DisplayLoad readDisplayFile(const std::string& path, int capacity);

// The UTF-8 text of the set, CR LF after every line. Each screen lists
// min(slotCount, positions.size()) slots; a slot count below 0 lists none.
std::string formatDisplayText(const ScreenSet& screens);

struct EncodedDisplay {
    std::string bytes; // code page 1251
    std::string error; // a name the code page cannot hold, or with a line break

    bool ok() const { return error.empty(); }
};
EncodedDisplay encodeDisplayFile(const ScreenSet& screens);
// Returns an empty text on success; on an error the old file is left as it was.
std::string writeDisplayFile(const ScreenSet& screens, const std::string& path = kDisplayFileName);

// The screen numbered kind × 256 + tab, or null.
const CDisplayScreen* findScreen(const ScreenSet& screens, int kind, int tab);
CDisplayScreen* findScreen(ScreenSet& screens, int kind, int tab);

// Positions in the set of the screens of a kind, in file order.
std::vector<std::size_t> screensOfKind(const ScreenSet& screens, int kind);

// Appends a new screen of the kind: number kind × 256 + n (n screens of the kind
// before it), the kind's slot count of empty slots (at most capacity), name
// "EMPTY<n>". Returns its position in the set; none for a kind outside 0 … 6 or
// a kind that already has 256 screens.
std::optional<std::size_t> addScreen(ScreenSet& screens, int kind,
                                     int capacity = kEditorScreenCapacity);

// Removes the screen at position `at`, first lowering by one the number of each
// screen of the same kind numbered above it. Does nothing for a bad position.
void deleteScreen(ScreenSet& screens, std::size_t at);

} // namespace formats
