// The decisions the live trend and archive graph pages share, apart from any
// widget: which plot line draws which block, which slot of the day a time
// falls in, what the read-outs, the limit marks and the date header show, and
// which keys the plot handles itself. Times are automation dates (ole_date.h).
#pragma once

#include "platform/clock.h"
#include "widgets/ole_date.h"
#include "widgets/plot_settings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trends {

struct TimeWindow {
    double start = 0;
    double end = 0;
    bool operator==(const TimeWindow&) const = default;
};

// Value-axis ranges of the analog and discrete pages.
struct ValueRange {
    double low = 0;
    double high = 0;
    bool operator==(const ValueRange&) const = default;
};
inline constexpr ValueRange kAnalogValueRange{-5, 105};
inline constexpr ValueRange kDiscreteValueRange{-2, 18};

// Key codes as the plot reports them (the virtual-key numbering).
namespace key {
inline constexpr int kTab = 9;
inline constexpr int kPageUp = 33;
inline constexpr int kPageDown = 34;
inline constexpr int kEnd = 35;
inline constexpr int kHome = 36;
inline constexpr int kLeft = 37;
inline constexpr int kRight = 39;
inline constexpr int kDigit0 = 48;
inline constexpr int kDigit6 = 54;
inline constexpr int kPad1 = 97;
inline constexpr int kPad2 = 98;
inline constexpr int kPad3 = 99;
inline constexpr int kPad6 = 102;
inline constexpr int kPadPlus = 107;
inline constexpr int kPadSeparator = 108;
inline constexpr int kPadMinus = 109;
inline constexpr int kPadDivide = 111;
inline constexpr int kF1 = 112;
inline constexpr int kF11 = 122;
} // namespace key

// Key actions of the plot: 0 disables a key; 12 and 14 move the window back
// and forward by half its width.
inline constexpr int kActionDisabled = 0;
inline constexpr int kActionHalfPageBack = 12;
inline constexpr int kActionHalfPageForward = 14;
inline constexpr int kKeyDownMessage = 256;

// The eight places of a page and the plot lines that draw them: only places
// with a channel get a plot line, in place order, so with place 0 empty,
// place 1 is plot line 0.
class LineMap {
public:
    explicit LineMap(const std::array<int, kPageLines>& channels);
    // Takes the first eight positions of a screen; missing ones are empty.
    static LineMap fromPositions(const std::vector<int>& positions);

    int channel(int block) const;
    bool used(int block) const { return channel(block) >= 0; }
    int plotLine(int block) const;     // -1 for an empty place
    int block(int plotLine) const;     // -1 when there is no such plot line
    int lineCount() const { return static_cast<int>(m_blocks.size()); }
    const std::vector<int>& usedBlocks() const { return m_blocks; }

private:
    std::array<int, kPageLines> m_channels;
    std::vector<int> m_blocks;
};

// Slot of a time of day: its seconds since midnight divided by the period.
int slotOfDay(const platform::LocalDateTime& t, int period);
int slotOfDay(double ole, int period);

// The engineering value of a percentage of range (the inverse of the
// percentage the trend buffers hold): scaleLow + |scaleHigh - scaleLow| · p′ / 100,
// p′ = -p when scaleLow > scaleHigh.
double valueFromPercent(double scaleLow, double scaleHigh, double percent);

// "Дата : DD-MM-YYYY  hh:mm:ss" of the cursor's moment.
std::string cursorHeaderText(const platform::LocalDateTime& t);

// The upper ("MAX") and lower ("MIN") limit marks of one block.
struct LimitMarks {
    std::string upper;
    std::string lower;
    bool operator==(const LimitMarks&) const = default;
};
// The marks follow the value shown: "MAX" at or above alarmHigh, otherwise
// "MIN" at or below alarmLow (never both at once); none for no value (NaN or
// the no-value marker 11111): a channel without a value is in no alarm.
LimitMarks limitMarks(double value, double alarmLow, double alarmHigh);

// Seven-segment masks (bit 0 segment a … bit 6 segment g) of the three
// characters of a discrete read-out: "On" when the entry truncated towards
// zero is not 0, "OFF" when it is, three dashes when it holds no value (NaN).
using SegmentMasks = std::array<std::uint8_t, 3>;
inline constexpr SegmentMasks kOnMasks{0x3F, 0x54, 0x00};
inline constexpr SegmentMasks kOffMasks{0x3F, 0x71, 0x71};
inline constexpr SegmentMasks kNoValueMasks{0x40, 0x40, 0x40};
SegmentMasks onOffMasks(double entry);

// How many of `count` entries from `first` a buffer of `size` entries holds.
std::size_t boundedCount(std::int64_t first, std::int64_t count, std::size_t size);

// The key bindings a page gives its plot: (key code, action).
struct KeyBinding {
    int key = 0;
    int action = 0;
};
std::vector<KeyBinding> analogTrendKeyBindings();
std::vector<KeyBinding> discreteKeyBindings(); // discrete trend page and both archive pages

} // namespace trends
