// Pages of Orvello's view are made by kind through this factory, so that each
// page library registers its own makers and the view knows none of them.
#pragma once

#include "core/alarm_board.h"
#include "core/channel_table.h"
#include "platform/clock.h"
#include "platform/settings.h"

#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace shell {

inline constexpr int kPageKinds = 7;

// Number of channel positions a page of the kind takes from its screen.
int pageSlots(int kind);

// Everything a page gets when it is made. The references outlive the page.
struct PageContext {
    core::ChannelTable& table;
    platform::Settings& settings;
    platform::Clock& clock;
    int tPeriod = 1;           // the run's trend period, read once at start-up
    int kind = 0;              // 0 … 6
    int screenNumber = 0;      // kind * 256 + index within the kind
    std::string screenName;
    std::vector<int> positions; // pageSlots(kind) entries; -1 for an empty slot
    // Hands a new value of a set-point channel to the station. Returns an empty
    // text when it was taken, otherwise the reason it was refused.
    std::function<std::string(int channel, double value)> setSetpoint;
    // Whether acquisition runs, and whether the current run's serial port is
    // open (set-point writes reach the controllers only then). Unset: yes.
    std::function<bool()> acquiring;
    std::function<bool()> linkOpen;
    // The station's alarm state, shared by every page (none in some tests).
    core::AlarmBoard* alarms = nullptr;
};

class PageFactory {
public:
    using Maker = std::function<QWidget*(const PageContext&, QWidget* parent)>;

    void add(int kind, Maker maker);
    bool has(int kind) const;
    // The page for ctx.kind, or nullptr when no maker is registered for it.
    QWidget* create(const PageContext& ctx, QWidget* parent) const;

private:
    std::array<Maker, kPageKinds> m_makers;
};

} // namespace shell
