/*
 * Draws sixteen framed bar blocks per page and keeps them in step with the channel table. The page
 * constructor fixes the channel positions, creates the blocks and has setUp() copy each channel's
 * scale, limits and texts into the widgets; after that only refresh() runs, once directly and then
 * on a timer, to pass on value and colour. The limits are therefore those the table held when the
 * page was built. Layout is worked out in dialog units and stretched to the actual size, first by
 * the page for its blocks and then by each block for its controls.
 */
#include "indicators/bar_page.h"

#include "core/channel_table.h"
#include "widgets/block_layout.h"
#include "widgets/ci_led_bar_x.h"
#include "widgets/ci_linear_gauge_x.h"
#include "widgets/ci_seven_segment_analog_x.h"
#include "widgets/indicator_palette.h"
#include "indicators/page_positions.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QTimerEvent>

namespace indicators {

namespace {

// Block designs in dialog units.
struct BlockDesign {
    QSizeF size;
    DesignRect scale, alarm, bar, code, value, unit;
    qreal labelFont; // tick label height
};

// The scale gauge's rectangle covers those of the alarm gauge and the bar, and the bar starts
// where the alarm gauge ends: upright at x 2 + 9 = 11, lying at y 6 + 6 = 12. Move one and the
// others must follow.
constexpr BlockDesign kVertical{
    {81, 204}, {2, 3, 77, 166}, {2, 3, 9, 166}, {11, 9, 25, 155}, {3, 170, 53, 14}, {2, 184, 54, 18}, {57, 170, 22, 32}, 7.2};
constexpr BlockDesign kHorizontal{
    {320, 53}, {83, 6, 233, 45}, {83, 6, 233, 6}, {89, 12, 221, 21}, {3, 6, 80, 16}, {2, 24, 60, 25}, {63, 24, 21, 25}, 7.5};

const BlockDesign& design(Qt::Orientation o) { return o == Qt::Vertical ? kVertical : kHorizontal; }

// Pages: block pitch and count per row, in dialog units.
struct PageDesign {
    QSizeF size;
    QSizeF pitch;
    int columns;
};
// The pitch times the count has to fit the page: 8 x 80 = 640 of 641 across and 2 x 201 = 402 of
// 404 down. The row count is not stored; it follows from kBlocks / columns.
constexpr PageDesign kVerticalPage{{641, 404}, {80, 201}, 8};
constexpr PageDesign kHorizontalPage{{642, 396}, {321, 49.5}, 2};

QLabel* makeLabel(QWidget* parent, QRgb colour, Qt::Alignment align)
{
    auto* l = new QLabel(parent);
    // Codes and units come from the channel base: shown as typed, never as markup.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(align);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, QColor(colour));
    l->setPalette(pal);
    return l;
}

} // namespace

// The order of creation matters: later siblings lie on top in Qt, so the alarm gauge and the bar
// stay visible over the larger scale gauge. All six controls belong to the block and are deleted
// with it.
BarBlock::BarBlock(Qt::Orientation orientation, QWidget* parent)
    : QWidget(parent)
    , m_orientation(orientation)
    , m_scale(new CiLinearGaugeX(orientation, CiLinearGaugeX::Look::Scale, QColor(palette::kTechMarker), this))
    , m_alarm(new CiLinearGaugeX(orientation, CiLinearGaugeX::Look::Band, QColor(palette::kAlarmMarker), this))
    , m_bar(new CiLedBarX(orientation, this))
    , m_code(makeLabel(this, palette::kLabelText, Qt::AlignLeft | Qt::AlignVCenter))
    , m_value(new CiSevenSegmentAnalogX(this))
    , m_unit(makeLabel(this, palette::kUnitText, Qt::AlignCenter))
{
    // The upright block's unit field is narrow and tall, 22 by 32 units, so a long unit may break
    // into lines there; the lying block keeps it on one line.
    m_unit->setWordWrap(orientation == Qt::Vertical);
}

void BarBlock::setEmpty(bool empty)
{
    for (QWidget* w : std::initializer_list<QWidget*>{m_scale, m_alarm, m_bar, m_code, m_value, m_unit})
        w->setVisible(!empty);
}

void BarBlock::paintEvent(QPaintEvent*)
{
    // The frame: a panel-coloured group box.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel pen on whole pixels, so the outline is neither
    // cut off nor smeared over two.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient g(r.topLeft(), m_orientation == Qt::Vertical ? r.bottomLeft() : r.topRight());
    g.setColorAt(0, QColor(palette::kBlockTop));
    g.setColorAt(1, QColor(palette::kBlockBottom));
    p.setPen(QPen(QColor(palette::kFrame), 1));
    p.setBrush(g);
    p.drawRoundedRect(r, 4, 4);
}

void BarBlock::resizeEvent(QResizeEvent*)
{
    const BlockDesign& d = design(m_orientation);
    const QSizeF s = size();
    const QRect scale = placeRect(d.scale, d.size, s);
    const QRect alarm = placeRect(d.alarm, d.size, s);
    const QRect bar = placeRect(d.bar, d.size, s);
    // The geometry is set before trackRect() is asked below, because the track is derived from the
    // bar's current rect().
    m_scale->setGeometry(scale);
    m_alarm->setGeometry(alarm);
    m_bar->setGeometry(bar);
    m_code->setGeometry(placeRect(d.code, d.size, s));
    m_value->setGeometry(placeRect(d.value, d.size, s));
    m_unit->setGeometry(placeRect(d.unit, d.size, s));

    const qreal sy = s.height() / d.size.height();
    const qreal sx = s.width() / d.size.width();
    // The labels follow the smaller stretch, with width allowed to lag: at normal width and double
    // height the factor is min(1.6, 2) = 1.6.
    m_scale->setFont(palette::labelFont(d.labelFont * qMin(sx * 1.6, sy)));

    // Line the gauges' scales up with the bar's segments.
    const QRectF track = m_bar->trackRect().translated(bar.topLeft());
    // Start and end are the distances from the gauge's own edges to the ends of the track. With
    // the scale at y 3 to 169 and the bar at y 9 to 164, the two-pixel bezel puts the track at 11
    // to 162, so start is 7 and end is 8. The + 1 is needed because QRect's bottom() and right()
    // name the last pixel inside.
    if (m_orientation == Qt::Vertical) {
        const qreal start = scale.bottom() + 1 - track.bottom();
        const qreal end = track.top() - scale.top();
        m_scale->setPlacement(start, end, bar.right() + 1 - scale.left() + 2);
        m_alarm->setPlacement(alarm.bottom() + 1 - track.bottom(), track.top() - alarm.top(), 0);
    } else {
        const qreal start = track.left() - scale.left();
        const qreal end = scale.right() + 1 - track.right();
        m_scale->setPlacement(start, end, bar.bottom() + 1 - scale.top() + 2);
        m_alarm->setPlacement(track.left() - alarm.left(), alarm.right() + 1 - track.right(), 0);
    }
    fitLabelFont(m_code, 0.85, true);
    if (m_orientation == Qt::Vertical)
        m_unit->setFont(palette::labelFont(qMin(m_unit->width() * 0.36, 7.0 * sy)));
    else
        fitLabelFont(m_unit, 0.4, false);
}

// The table is kept by reference and must outlive the page.
CBarPage::CBarPage(Qt::Orientation orientation, LimitTest test, core::ChannelTable& table,
    const std::vector<int>& positions, StationActivity activity, QWidget* parent)
    : QWidget(parent)
    , m_orientation(orientation)
    , m_test(test)
    , m_table(table)
    , m_activity(std::move(activity))
{
    // std::copy checks no bounds, so pagePositions() must return no more than kBlocks entries.
    const std::vector<int> own = pagePositions(positions, kBlocks);
    std::copy(own.begin(), own.end(), m_positions.begin());
    m_states.fill(BarState::Normal);

    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(palette::kPageBackground));
    setPalette(pal);

    for (int i = 0; i < kBlocks; ++i) {
        m_blocks[static_cast<std::size_t>(i)] = new BarBlock(orientation, this);
        setUp(i);
    }
    // Runs after every setUp(), since it compares with the limits stored there, and fills the page
    // without waiting for the first timer tick.
    refresh();
    m_refresh.start(kRefreshMs, this);
}

int CBarPage::channelOf(int block) const
{
    return blockChannel(m_positions.data(), kBlocks, block, m_table.lastIndex());
}

void CBarPage::setUp(int i)
{
    BarBlock& b = *m_blocks[static_cast<std::size_t>(i)];
    const int c = channelOf(i);
    // An empty block returns before the table is touched, as -1 is no valid index; its limits stay
    // zero and are not used.
    if (c < 0) {
        b.setEmpty(true);
        return;
    }
    const core::ChannelRecord& r = m_table.at(c);
    b.setEmpty(false);
    b.valueDisplay()->setDecimals(r.decimals);
    b.bar()->setScaleHigh(r.scaleHigh);
    b.bar()->setScaleLow(r.scaleLow);
    b.codeLabel()->setText(QString::fromStdString(r.code));
    b.codeLabel()->setToolTip(QString::fromStdString(r.name));
    b.scaleGauge()->setDecimals(r.decimals);
    b.scaleGauge()->setScaleHigh(r.scaleHigh);
    b.scaleGauge()->setScaleLow(r.scaleLow);
    b.alarmGauge()->setScaleHigh(r.scaleHigh);
    b.alarmGauge()->setScaleLow(r.scaleLow);
    b.scaleGauge()->setUpperLimit(r.techHigh);
    b.scaleGauge()->setLowerLimit(r.techLow);
    b.alarmGauge()->setUpperLimit(r.alarmHigh);
    b.alarmGauge()->setLowerLimit(r.alarmLow);
    b.unitLabel()->setText(QString::fromStdString(r.unit));
    // The braces fill BarLimits in its declared order, low before high and technological before
    // alarm; a swap would still compile.
    m_limits[static_cast<std::size_t>(i)] = BarLimits{r.techLow, r.techHigh, r.alarmLow, r.alarmHigh};
}

void CBarPage::refresh()
{
    // Asked once per pass, so all blocks of one refresh agree on whether the station is acquiring.
    const bool acquiring = m_activity.isAcquiring();
    for (int i = 0; i < kBlocks; ++i) {
        const int c = channelOf(i);
        if (c < 0)
            continue;
        // No value: a grey, empty bar and dashes.
        const double v = shownValue(m_table.at(c), acquiring);
        const auto k = static_cast<std::size_t>(i);
        // Only the state depends on the page's limit test; the bar and the display below get v
        // itself, unrounded.
        m_states[k] = barState(v, m_limits[k], m_test);
        BarBlock& b = *m_blocks[k];
        b.bar()->setBarColour(palette::fromOle(stateColour(m_states[k])));
        b.bar()->setPosition(v);
        b.valueDisplay()->setValue(v);
    }
}

void CBarPage::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == m_refresh.timerId()) {
        refresh();
        return;
    }
    QWidget::timerEvent(e);
}

QSize CBarPage::sizeHint() const
{
    return designPixels((m_orientation == Qt::Vertical ? kVerticalPage : kHorizontalPage).size, 1.0);
}

QSize CBarPage::minimumSizeHint() const
{
    return designPixels((m_orientation == Qt::Vertical ? kVerticalPage : kHorizontalPage).size, 0.75);
}

void CBarPage::resizeEvent(QResizeEvent*)
{
    const PageDesign& d = m_orientation == Qt::Vertical ? kVerticalPage : kHorizontalPage;
    const qreal sx = width() / d.size.width();
    const qreal sy = height() / d.size.height();
    const int gap = 3;
    for (int i = 0; i < kBlocks; ++i) {
        const qreal x = (i % d.columns) * d.pitch.width() * sx;
        const qreal y = (i / d.columns) * d.pitch.height() * sy;
        // Both corners are rounded from the unrounded grid, so rounding errors do not add up along
        // a row. Block 9 of the vertical page is column 1, row 1.
        const QPoint topLeft(qRound(x), qRound(y));
        const QPoint next(qRound(x + d.pitch.width() * sx), qRound(y + d.pitch.height() * sy));
        // QRect takes the last pixel inside as its second corner, hence gap + 1: from 0 to a next
        // block at 80 the block covers 0 to 76 and leaves three pixels free.
        m_blocks[static_cast<std::size_t>(i)]->setGeometry(QRect(topLeft, next - QPoint(gap + 1, gap + 1)));
    }
}

CVerticalBarPage::CVerticalBarPage(core::ChannelTable& table, const std::vector<int>& positions, QWidget* parent,
    StationActivity activity)
    : CBarPage(Qt::Vertical, LimitTest::Exact, table, positions, std::move(activity), parent)
{
}

CHorizontalBarPage::CHorizontalBarPage(core::ChannelTable& table, const std::vector<int>& positions, QWidget* parent,
    StationActivity activity)
    : CBarPage(Qt::Horizontal, LimitTest::PrintedValue, table, positions, std::move(activity), parent)
{
}

} // namespace indicators
