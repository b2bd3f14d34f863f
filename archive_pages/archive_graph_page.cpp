#include "archive_pages/archive_graph_page.h"

#include "formats/channel_base.h"
#include "formats/day_file.h"
#include "formats/day_file_io.h"
#include "widgets/dyna_plot.h"
#include "widgets/ole_date.h"

#include <QApplication>
#include <QDateEdit>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <algorithm>

namespace archive {

using trends::CDynaPlot;

namespace {

// The limits of a line drawn from the trend buffers: the channel's own.
LineLimits channelLimits(const core::ChannelRecord& r)
{
    return {r.scaleLow, r.alarmLow, r.alarmHigh, r.scaleHigh, r.decimals};
}

// The page in dialog units.
pages::GraphPageShape pageShape(bool discrete)
{
    pages::GraphPageShape s;
    s.width = 641;
    s.height = discrete ? 401 : 403;
    s.plotHeight = discrete ? 351 : 352;
    trends::BlockLayout& l = s.blocks;
    for (int k = 0; k < kPageLines; ++k)
        l.x[static_cast<std::size_t>(k)] = k * (discrete ? 78 : 79);
    l.lampY = 354;
    if (discrete) {
        l.nameY = 352;
        l.valueY = 365;
    } else {
        l.nameY = 353;
        l.valueY = 363;
        l.upperY = 360;
        l.lowerY = 367;
        l.unitY = 373;
    }
    return s;
}

} // namespace

CArchiveGraphPage::CArchiveGraphPage(const shell::PageContext& ctx, bool discrete, QWidget* parent,
                                     std::filesystem::path dir)
    : GraphPageFrame(ctx, discrete, pageShape(discrete), parent)
    , m_dir(std::move(dir))
    // The trend buffers and this run's day files were made with the run's period.
    , m_logic(discrete, ctx.table.tPeriod(), look().graphSpanMinutes)
{
    std::array<int, kPageLines> channels;
    for (int k = 0; k < kPageLines; ++k)
        channels[static_cast<std::size_t>(k)] = lines().channel(k);
    m_lines = std::make_shared<PageLines>(channels, m_logic.period());
    m_notify = [this](const QString& text) { QMessageBox::information(this, QStringLiteral("ЛАРГ-Орвелло"), text); };

    // The date picker and the buttons write in light grey on the dark page.
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, QColor(225, 225, 225));
    setPalette(pal);

    m_date = new QDateEdit(this);
    m_date->setCalendarPopup(true);
    m_date->setDisplayFormat("dd.MM.yyyy");
    m_refresh = new QPushButton(QStringLiteral("Обновить"), this);
    m_export = new QPushButton(QStringLiteral("Экспорт…"), this);
    m_export->setToolTip(QStringLiteral("Выгрузить показанный день или его часть в таблицу CSV или книгу XLSX"));
    m_snapshot = new QPushButton(QStringLiteral("Снимок"), this);
    m_snapshot->setToolTip(QStringLiteral("Сохранить график рисунком PNG"));
    m_notice = new QLabel(this);
    m_notice->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QPalette np = m_notice->palette();
    np.setColor(QPalette::WindowText, QColor(235, 235, 160));
    m_notice->setPalette(np);

    connect(&plot(), &CDynaPlot::doubleClicked, this, [this] {
        const TimeWindow w = m_logic.wholeDay(chosenDay());
        plot().setTimeWindow(w.start, w.end);
    });
    connect(m_date, &QDateEdit::dateChanged, this, [this](const QDate& d) {
        m_fileName = formats::dayFileName(d.day(), d.month());
    });
    connect(m_refresh, &QPushButton::clicked, this, &CArchiveGraphPage::refresh);
    connect(m_export, &QPushButton::clicked, this, [this] { exportShown(); });
    connect(m_snapshot, &QPushButton::clicked, this, [this] { snapshot(); });

    initialise();
    resizeToDesign();
}

CivilDate CArchiveGraphPage::chosenDay() const
{
    const QDate d = m_date->date();
    return {d.year(), d.month(), d.day()};
}

DayRequest CArchiveGraphPage::request(const CivilDate& day) const
{
    DayRequest r;
    r.kind = discrete() ? PageKind::Discrete : PageKind::Analog;
    for (int k = 0; k < kPageLines; ++k)
        r.channels[static_cast<std::size_t>(k)] = lines().channel(k);
    r.date = day;
    r.tPeriod = m_logic.period();
    return r;
}

void CArchiveGraphPage::initialise()
{
    applyLook(trends::discreteKeyBindings(), m_logic.zoomValueRange());

    const platform::LocalDateTime today = clock().now();
    m_date->setDate(QDate(today.year, today.month, today.day));
    m_fileName = formats::dayFileName(today.day, today.month);

    // Opening picture: today from the trend buffers (a short copy on this
    // thread), around now.
    m_lines->readWith(DayReader(table(), clock(), m_dir), request(dateOf(today)));
    // The whole second: the cursor of a moment rounds to the nearest second,
    // and the next slot still lies in the future.
    const double t = trends::toOleDate(today.year, today.month, today.day, today.hour, today.minute, today.second);
    const TimeWindow w = m_logic.openingWindow(t);
    plot().setTimeWindow(w.start, w.end);
    m_lines->view([&](const DayLines& d) {
        for (int k : lines().usedBlocks()) {
            const std::vector<double>& values = d.values[static_cast<std::size_t>(k)];
            addBlockLine(k, trends::oleMidnight(t), m_logic.step(), values.data(), static_cast<int>(values.size()));
            m_limits[static_cast<std::size_t>(k)] = channelLimits(table().at(lines().channel(k)));
        }
    });
    describeLines();
    showBlocks();
    plot().moveCursor(t, 100.0);
}

CArchiveGraphPage::~CArchiveGraphPage()
{
    if (m_reader.joinable())
        m_reader.join();
}

void CArchiveGraphPage::refresh()
{
    QPointer<CArchiveGraphPage> self(this);
    std::jthread reader = startDayRead(m_lines, DayReader(table(), clock(), m_dir), request(chosenDay()),
        [self](ReadResult result) mutable {
            // On the reading thread: hand the outcome to the page's thread; a
            // page destroyed meanwhile is simply not told.
            QMetaObject::invokeMethod(qApp, [self = std::move(self), result] {
                if (self)
                    self->onReadDone(result);
            }, Qt::QueuedConnection);
        });
    // A reader that did not start (one is still running) leaves the running
    // one in place; a new one replaces the previous, which has let go of the
    // lines already and is at most handing over its outcome.
    if (reader.joinable()) {
        if (m_reader.joinable())
            m_reader.join();
        m_reader = std::move(reader);
    }
}

ShownDay CArchiveGraphPage::shownDay() const
{
    const CivilDate day = chosenDay();
    const DayRequest r = request(day);
    ShownDay shown;
    shown.dayFile = (m_dir / DayReader(table(), clock(), m_dir).fileNameFor(r)).string();
    shown.day = day;
    const formats::DayFileOpen open = formats::openDayFile(shown.dayFile, formats::DayFile::Mode::Read);
    const formats::DayFileHeaderRead head = open.ok() ? formats::readDayFileHeader(open.file) : formats::DayFileHeaderRead{};
    shown.columns = lineColumns(table(), r.channels, head.ok() ? head.header.channelCount : 0);
    shown.shownSlots = slotsShown(plot().timeStart(), plot().timeEnd(), trends::toOleDate(day.year, day.month, day.day),
        m_logic.period());
    shown.channelBase = (m_dir / formats::kChannelBaseFileName).string();
    shown.tPeriod = m_logic.period();
    return shown;
}

void CArchiveGraphPage::exportShown(const ChooseExportFile& chooseFile)
{
    exportShownDay(this, shownDay(), m_notify, chooseFile);
}

void CArchiveGraphPage::onReadDone(ReadResult result)
{
    if (result != ReadResult::Busy)
        m_fromFile = result == ReadResult::FromFile || result == ReadResult::TooShort;
    if (result == ReadResult::FromTrends) {
        // Today's entries are percent of the channels' own ranges.
        for (int k : lines().usedBlocks())
            m_limits[static_cast<std::size_t>(k)] = channelLimits(table().at(lines().channel(k)));
    } else if (m_fromFile) {
        // Limits come with a file's descriptors; a line without a column keeps its own.
        m_lines->view([this](const DayLines& d) {
            for (int k : lines().usedBlocks())
                if (!(d.limits[static_cast<std::size_t>(k)] == LineLimits{}))
                    m_limits[static_cast<std::size_t>(k)] = d.limits[static_cast<std::size_t>(k)];
        });
    }
    describeLines();
    const ArchivePageLogic::ReadOutcome outcome = m_logic.afterRead(result);
    if (!outcome.message.empty())
        m_notify(QString::fromStdString(outcome.message));
    if (outcome.draw)
        plotDay();
    emit readFinished(result);
}

void CArchiveGraphPage::describeLines()
{
    // The lines are percent of the range of the file last read (its
    // descriptors), or of the channel's range for today.
    for (int k : lines().usedBlocks()) {
        const LineLimits& lim = m_limits[static_cast<std::size_t>(k)];
        trends::CDynaPlot::LineInfo info = pages::lineInfo(table().at(lines().channel(k)));
        info.scaleLow = lim.scaleLow;
        info.scaleHigh = lim.scaleHigh;
        info.decimals = lim.decimals;
        plot().setLineInfo(lines().plotLine(k), info);
    }
}

void CArchiveGraphPage::snapshot(const std::function<QString(QWidget*)>& chooseFile)
{
    // The whole page: the header names the moment, the blocks the channels and values.
    const QString path = saveSnapshot(this, *this, chooseFile);
    if (path.isEmpty())
        return;
    m_notice->setText(QStringLiteral("Снимок записан: %1").arg(path));
    m_notice->setToolTip(m_notice->text());
}

QString CArchiveGraphPage::noticeText() const
{
    return m_notice->text();
}

void CArchiveGraphPage::plotDay()
{
    const CivilDate day = chosenDay();
    // The plot shares the lines of the last read, which no later read changes.
    const std::shared_ptr<const DayLines> d = m_lines->current();
    // A day whose data begin later opens on them, not on an empty window.
    const int firstStored = firstStoredSlot(*d);
    const TimeWindow w = m_logic.dayWindow(day, firstStored);
    m_notice->setText(firstStored < 0 ? QString::fromUtf8(kNoStoredValuesText) : QString());
    m_notice->setToolTip(m_notice->text());
    plot().setTimeWindow(w.start, w.end);
    setValueRange(m_logic.dayValueRange());
    const double midnight = ArchivePageLogic::midnightOf(day);
    int line = 0;
    for (int k : lines().usedBlocks()) {
        const std::vector<double>& values = d->values[static_cast<std::size_t>(k)];
        const std::size_t n = std::min<std::size_t>(values.size(), static_cast<std::size_t>(m_logic.slotsPerDay()));
        plot().replacePoints(line++, midnight, m_logic.step(), std::shared_ptr<const double>(d, values.data()),
            static_cast<int>(n));
    }
    plot().moveCursor(ArchivePageLogic::cursorOnDay(plot().cursorPosition(), day, w), plot().cursorValue());
}

void CArchiveGraphPage::onCursorMoved(double x)
{
    const int slot = m_logic.cursorSlot(x);
    m_lines->view([&](const DayLines& d) {
        for (int k : lines().usedBlocks()) {
            const std::vector<double>& values = d.values[static_cast<std::size_t>(k)];
            if (static_cast<std::size_t>(slot) >= values.size())
                continue;
            const double v = values[static_cast<std::size_t>(slot)];
            if (discrete()) {
                blocks().setSegments(k, trends::onOffMasks(v));
                continue;
            }
            const LineLimits& lim = m_limits[static_cast<std::size_t>(k)];
            double value = trends::valueFromPercent(lim.scaleLow, lim.scaleHigh, v);
            // A file holds 32-bit values: the nearest one is the value stored.
            if (m_fromFile)
                value = static_cast<float>(value);
            blocks().setValue(k, value);
            blocks().setMarks(k, trends::limitMarks(value, lim.alarmLow, lim.alarmHigh));
        }
    });
}

void CArchiveGraphPage::onKey(int code)
{
    const auto plan = m_logic.keyPressed(code, {plot().timeStart(), plot().timeEnd()}, now(), chosenDay());
    if (plan.plotDay)
        plotDay();
    if (plan.window)
        plot().setTimeWindow(plan.window->start, plan.window->end);
    if (plan.valueRange)
        setValueRange(*plan.valueRange);
}

void CArchiveGraphPage::placeControls(double sx, double sy)
{
    const int y = static_cast<int>(387 * sy);
    const int h = std::max(static_cast<int>(14 * sy), 20);
    QFont small = m_date->font();
    small.setPixelSize(std::max(9, static_cast<int>(7 * sy)));
    m_date->setFont(small);
    m_refresh->setFont(small);
    m_export->setFont(small);
    m_snapshot->setFont(small);
    m_date->setGeometry(static_cast<int>(255 * sx), std::min(y, height() - h), static_cast<int>(60 * sx), h);
    m_refresh->setGeometry(static_cast<int>(316 * sx), std::min(y, height() - h), static_cast<int>(60 * sx), h);
    m_export->setGeometry(static_cast<int>(377 * sx), std::min(y, height() - h), static_cast<int>(60 * sx), h);
    m_snapshot->setGeometry(static_cast<int>(438 * sx), std::min(y, height() - h), static_cast<int>(60 * sx), h);
    m_notice->setFont(small);
    m_notice->setGeometry(static_cast<int>(501 * sx), std::min(y, height() - h), width() - static_cast<int>(503 * sx), h);
}

void registerArchivePages(shell::PageFactory& factory)
{
    factory.add(5, [](const shell::PageContext& ctx, QWidget* parent) {
        return new CArchiveGraphPage(ctx, false, parent);
    });
    factory.add(6, [](const shell::PageContext& ctx, QWidget* parent) {
        return new CArchiveGraphPage(ctx, true, parent);
    });
}

} // namespace archive
