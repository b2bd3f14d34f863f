/*
 * Keeps a state and a lit phase for both lamps of each block. refresh() derives them from a value
 * and its limits, follow() from an alarm record, while blink() flips the phase and acknowledge()
 * ends the blinking. Changes to a block out of range are ignored, and reading one gives a quiet,
 * dark lamp.
 */
#include "indicators/panel_lamps.h"

#include "core/alarm_board.h"

#include <cmath>

namespace indicators {

namespace {
constexpr std::size_t index(Lamp lamp) { return static_cast<std::size_t>(lamp); }
} // namespace

void PanelLamps::reset()
{
    m_lamps = {};
}

// An acknowledged lamp is lit again because "ACK" may have caught it in its dark phase; a blinking
// one is left alone so that its phase survives the refresh.
void PanelLamps::start(LampData& lamp)
{
    switch (lamp.state) {
    case LampState::Quiet:
        lamp.lit = true;
        lamp.state = LampState::Blinking;
        break;
    case LampState::Acknowledged:
        lamp.lit = true;
        break;
    case LampState::Blinking:
        break;
    }
}

void PanelLamps::refresh(int block, double v, double alarmLow, double alarmHigh)
{
    if (!valid(block))
        return;
    auto& lamps = m_lamps[static_cast<std::size_t>(block)];
    if (std::isnan(v)) {
        lamps = {};
        return;
    }
    // The two limits are tested independently: with alarmLow 90 and alarmHigh 10, a value of 50
    // starts both lamps.
    if (v >= alarmHigh)
        start(lamps[index(Lamp::Upper)]);
    // v is not NaN here, so this differs from v <= alarmLow only when alarmLow is NaN, which
    // starts the lamp.
    if (!(v > alarmLow))
        start(lamps[index(Lamp::Lower)]);
    if (alarmLow < v && v < alarmHigh) {
        for (LampData& lamp : lamps) {
            // A blinking lamp goes on blinking until "ACK".
            if (lamp.state == LampState::Blinking)
                continue;
            lamp.state = LampState::Quiet;
            lamp.lit = false;
        }
    }
}

void PanelLamps::follow(int block, const core::ChannelAlarm& alarm)
{
    if (!valid(block))
        return;
    auto& lamps = m_lamps[static_cast<std::size_t>(block)];
    // Must keep the order of Lamp, as i indexes both arrays.
    const unsigned limits[] = {core::kUpperLimit, core::kLowerLimit};
    for (std::size_t i = 0; i < lamps.size(); ++i) {
        LampData& lamp = lamps[i];
        if ((alarm.limits & limits[i]) == 0 || (alarm.acknowledged && !alarm.active)) {
            lamp = {};
        } else if (!alarm.acknowledged) {
            // Assigning on every refresh would light the lamp each time and undo the dark phase
            // set by blink().
            if (lamp.state != LampState::Blinking)
                lamp = {LampState::Blinking, true};
        } else {
            lamp = {LampState::Acknowledged, true};
        }
    }
}

void PanelLamps::blink(int block, Lamp lamp)
{
    if (!valid(block))
        return;
    LampData& l = m_lamps[static_cast<std::size_t>(block)][index(lamp)];
    if (l.state == LampState::Blinking)
        l.lit = !l.lit;
}

void PanelLamps::acknowledge()
{
    for (auto& lamps : m_lamps)
        for (LampData& lamp : lamps)
            if (lamp.state != LampState::Quiet)
                lamp.state = LampState::Acknowledged;
}

const PanelLamps::LampData& PanelLamps::at(int block, Lamp lamp) const
{
    // Static because a reference to it is returned.
    static const LampData kNone{};
    return valid(block) ? m_lamps[static_cast<std::size_t>(block)][index(lamp)] : kNone;
}

LampState PanelLamps::state(int block, Lamp lamp) const
{
    return at(block, lamp).state;
}

bool PanelLamps::lit(int block, Lamp lamp) const
{
    return at(block, lamp).lit;
}

} // namespace indicators
