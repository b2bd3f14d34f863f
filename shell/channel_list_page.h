// The page shown for a page kind whose own page is not part of this build:
// the screen's channels with their live values, refreshed twice a second.
#pragma once

#include "pages/page_factory.h"

#include <QString>
#include <QWidget>

class QTableWidget;
class QTimer;

namespace shell {

// The value of a channel as a page prints it: its decimals, or "нет данных"
// before the first value has been acquired.
QString channelValueText(const core::ChannelRecord& r);

class ChannelListPage final : public QWidget {
    Q_OBJECT
public:
    ChannelListPage(const PageContext& ctx, QString kindName, QWidget* parent = nullptr);

    void refresh();

private:
    core::ChannelTable& m_table;
    std::vector<int> m_channels; // one row per non-empty position
    QTableWidget* m_grid = nullptr;
    QTimer* m_timer = nullptr;
};

} // namespace shell
