// The two alarm lamps of every panel block and how they blink, stay lit and
// go dark. Plain logic: the panel page applies it to its lamps and timers.
//
// A lamp is quiet (0), blinking (1: its blink timer runs) or acknowledged (2).
// It starts blinking when its limit is reached and blinks until "ACK", even
// when the value has come back; once acknowledged it stays lit while the alarm
// lasts and goes quiet at the first refresh that finds the value strictly
// between the two alarm limits.
#pragma once

#include <array>

namespace core {
struct ChannelAlarm;
}

namespace indicators {

enum class LampState : int { Quiet = 0, Blinking = 1, Acknowledged = 2 };
enum class Lamp : int { Upper = 0, Lower = 1 };

class PanelLamps {
public:
    static constexpr int kBlocks = 30;

    // Every lamp quiet and dark.
    void reset();

    // One refresh of block b with value v: v >= alarmHigh starts the upper
    // lamp, v <= alarmLow starts the lower one, and alarmLow < v < alarmHigh
    // puts acknowledged lamps back to quiet and dark. With alarmHigh below
    // alarmLow every value starts at least one lamp and none is ever cleared.
    // No value (NaN, the block of a channel not acquired) is no alarm: both
    // lamps go quiet and dark.
    void refresh(int block, double v, double alarmLow, double alarmHigh);

    // One refresh of block b from the station's alarm state of its channel,
    // which every page shares: the lamp of a limit that was crossed blinks
    // while the alarm is unacknowledged (also after the value came back),
    // stays lit while an acknowledged alarm lasts and is dark otherwise.
    void follow(int block, const core::ChannelAlarm& alarm);

    // One tick of the lamp's blink timer: the lamp changes between lit and
    // dark. A tick for a lamp that is not blinking changes nothing.
    void blink(int block, Lamp lamp);

    // "ACK": every lamp that is not quiet stops blinking and is acknowledged.
    // Its lit or dark phase stays as it was until the next refresh.
    void acknowledge();

    LampState state(int block, Lamp lamp) const;
    bool lit(int block, Lamp lamp) const;
    bool blinking(int block, Lamp lamp) const { return state(block, lamp) == LampState::Blinking; }

private:
    struct LampData {
        LampState state = LampState::Quiet;
        bool lit = false;
    };
    static void start(LampData& lamp);
    static bool valid(int block) { return block >= 0 && block < kBlocks; }
    const LampData& at(int block, Lamp lamp) const;

    std::array<std::array<LampData, 2>, kBlocks> m_lamps{};
};

} // namespace indicators
