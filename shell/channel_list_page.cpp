/*
 * Builds a read-only table with one row per channel of a screen and keeps its value column current
 * from a timer. Index, code, name and unit are written once in the constructor; refresh() then
 * rereads only the values from the shared channel table. Rows of the grid and entries of
 * m_channels correspond by index, so neither may be reordered or resized alone.
 */
#include "shell/channel_list_page.h"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace shell {

namespace {
constexpr int kRefreshMs = 500;
enum Column { kIndex, kCode, kName, kValue, kUnit, kColumns };
} // namespace

QString channelValueText(const core::ChannelRecord& r)
{
    const double v = r.currentValue();
    if (core::isNoValue(v))
        return QStringLiteral("нет данных");
    // A negative decimals count is raised to 0; with 2 decimals, 3.14159 prints as "3.14".
    return QString::number(v, 'f', std::max(0, static_cast<int>(r.decimals)));
}

ChannelListPage::ChannelListPage(const PageContext& ctx, QString kindName, QWidget* parent)
    : QWidget(parent)
    , m_table(ctx.table)
{
    // Negative positions are empty places on the screen and get no row: 4, -1, 7 gives two rows,
    // for channels 4 and 7.
    for (int ch : ctx.positions)
        if (ch >= 0)
            m_channels.push_back(ch);

    auto* title = new QLabel(QStringLiteral("%1 «%2»: страница этого вида в программу не включена; "
                                            "каналы экрана и их текущие значения:")
                                 .arg(kindName, QString::fromStdString(ctx.screenName)));
    title->setWordWrap(true);

    m_grid = new QTableWidget(static_cast<int>(m_channels.size()), kColumns, this);
    m_grid->setHorizontalHeaderLabels({QStringLiteral("Канал"), QStringLiteral("Код"),
        QStringLiteral("Наименование"), QStringLiteral("Значение"), QStringLiteral("Ед. изм.")});
    m_grid->verticalHeader()->hide();
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionMode(QAbstractItemView::NoSelection);
    m_grid->horizontalHeader()->setSectionResizeMode(kName, QHeaderView::Stretch);
    m_grid->setWordWrap(false);
    for (int row = 0; row < static_cast<int>(m_channels.size()); ++row) {
        const core::ChannelRecord& r = m_table.at(m_channels[static_cast<std::size_t>(row)]);
        auto put = [&](int col, const QString& text, Qt::Alignment align = Qt::AlignLeft) {
            auto* item = new QTableWidgetItem(text);
            item->setTextAlignment(align | Qt::AlignVCenter);
            m_grid->setItem(row, col, item);
        };
        put(kIndex, QString::number(m_channels[static_cast<std::size_t>(row)]), Qt::AlignRight);
        put(kCode, QString::fromStdString(r.code));
        put(kName, QString::fromStdString(r.name));
        // The cell is created empty because refresh() dereferences the item of every row without a
        // null test.
        put(kValue, QString(), Qt::AlignRight);
        put(kUnit, QString::fromStdString(r.unit));
    }
    for (int col : {kIndex, kCode, kValue, kUnit})
        m_grid->horizontalHeader()->setSectionResizeMode(col, QHeaderView::ResizeToContents);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    // With no channels the grid is still added, with its header and no rows.
    if (m_channels.empty())
        layout->addWidget(new QLabel(QStringLiteral("На экране нет каналов.")));
    layout->addWidget(m_grid, 1);

    // Runs once the items exist, so that values are there before the first timer tick, half a
    // second later.
    refresh();
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &ChannelListPage::refresh);
    m_timer->start(kRefreshMs);
}

void ChannelListPage::refresh()
{
    for (int row = 0; row < static_cast<int>(m_channels.size()); ++row) {
        const QString text = channelValueText(m_table.at(m_channels[static_cast<std::size_t>(row)]));
        QTableWidgetItem* item = m_grid->item(row, kValue);
        if (item->text() != text) // repaint only what changed
            item->setText(text);
    }
}

} // namespace shell
