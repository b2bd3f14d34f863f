/*
 * Answers small questions for graph pages with pure computations; the only lasting state is the
 * pair of arrays in LineMap. Its constructor derives the list of used places once from the
 * channels, and the lookups in both directions read that list, so the two cannot drift apart. The
 * free functions keep nothing between calls and can be called in any order.
 */
#include "widgets/graph_logic.h"

#include "core/channel_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace trends {

LineMap::LineMap(const std::array<int, kPageLines>& channels) : m_channels(channels)
{
    for (int k = 0; k < kPageLines; ++k)
        if (m_channels[static_cast<std::size_t>(k)] >= 0)
            m_blocks.push_back(k);
}

LineMap LineMap::fromPositions(const std::vector<int>& positions)
{
    // The array starts uninitialised, so the fill is what makes places beyond a short list empty.
    std::array<int, kPageLines> channels;
    channels.fill(-1);
    for (std::size_t k = 0; k < channels.size() && k < positions.size(); ++k)
        channels[k] = positions[k];
    return LineMap(channels);
}

int LineMap::channel(int block) const
{
    return block >= 0 && block < kPageLines ? m_channels[static_cast<std::size_t>(block)] : -1;
}

int LineMap::plotLine(int block) const
{
    const auto it = std::find(m_blocks.begin(), m_blocks.end(), block);
    return it == m_blocks.end() ? -1 : static_cast<int>(it - m_blocks.begin());
}

int LineMap::block(int plotLine) const
{
    return plotLine >= 0 && plotLine < lineCount() ? m_blocks[static_cast<std::size_t>(plotLine)] : -1;
}

int slotOfDay(const platform::LocalDateTime& t, int period)
{
    // A period of zero or less counts as one second, which avoids dividing by zero; 01:02:05 with
    // period 60 gives 3725 / 60 = 62.
    return t.secondsOfDay() / std::max(period, 1);
}

int slotOfDay(double ole, int period)
{
    return slotOfDay(fromOleDate(ole), period);
}

double valueFromPercent(double scaleLow, double scaleHigh, double percent)
{
    // For a scale from 100 down to 0, 25 percent becomes -25 and the result is 100 - 25 = 75.
    const double p = scaleLow > scaleHigh ? -percent : percent;
    return scaleLow + std::fabs(scaleHigh - scaleLow) * p * 0.01;
}

std::string cursorHeaderText(const platform::LocalDateTime& t)
{
    char text[64];
    std::snprintf(text, sizeof text, "Дата : %.2d-%.2d-%.2d  %.2d:%.2d:%.2d", t.day, t.month, t.year,
                  t.hour, t.minute, t.second);
    return text;
}

LimitMarks limitMarks(double value, double alarmLow, double alarmHigh)
{
    // Must precede the comparisons, or the marker 11111 would count as a real, very high reading.
    if (core::isNoValue(value))
        return {};
    if (value >= alarmHigh)
        return {"MAX", ""};
    if (value <= alarmLow)
        return {"", "MIN"};
    return {};
}

SegmentMasks onOffMasks(double entry)
{
    // NaN differs from 0, so without this test a gap would read "On".
    if (std::isnan(entry))
        return kNoValueMasks;
    return std::trunc(entry) != 0.0 ? kOnMasks : kOffMasks;
}

std::size_t boundedCount(std::int64_t first, std::int64_t count, std::size_t size)
{
    if (first < 0 || count <= 0 || static_cast<std::uint64_t>(first) >= size)
        return 0;
    // Since first < size, the subtraction cannot wrap, and first + count, which could overflow, is
    // never formed: first 8, count 5, size 10 gives 2.
    return static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(count),
                                                            size - static_cast<std::uint64_t>(first)));
}

std::vector<KeyBinding> analogTrendKeyBindings()
{
    return {{key::kF1, kActionDisabled},     {key::kPadSeparator, kActionDisabled},
            {key::kF11, kActionDisabled},    {key::kPad3, kActionDisabled},
            {key::kPadDivide, kActionDisabled}, {key::kPad1, kActionDisabled},
            {key::kPad6, kActionDisabled},   {key::kPad2, kActionDisabled},
            {key::kTab, kActionDisabled},    {key::kPageUp, kActionHalfPageBack},
            {key::kPageDown, kActionHalfPageForward}};
}

std::vector<KeyBinding> discreteKeyBindings()
{
    // Unlike the analog list, this one has no entries for kPadSeparator, kF11 and kPad3.
    return {{key::kF1, kActionDisabled},   {key::kPadDivide, kActionDisabled},
            {key::kPad1, kActionDisabled}, {key::kPad6, kActionDisabled},
            {key::kPad2, kActionDisabled}, {key::kTab, kActionDisabled},
            {key::kPageUp, kActionHalfPageBack}, {key::kPageDown, kActionHalfPageForward}};
}

} // namespace trends
