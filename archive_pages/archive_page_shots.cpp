// Grabs the two live trend pages and the two archive graph pages over a demo
// channel table into PNG files: trend_analog.png, trend_discrete.png,
// archive_analog.png, archive_discrete.png and archive_analog_zoomed.png (a
// zoomed stored day with its hover read-out) in the directory given (default ".").
// The archive pages show a full stored day written for the purpose. Also
// trend_cursor_off.png (a live page with the cursor on a moment of the past,
// a channel in alarm now and one without a value) and archive_day_on_data.png
// (a two-hour window on a day whose data begin at 10:00). A second argument
// WIDTHxHEIGHT sets the size of those two pages.
#include "archive_pages/archive_graph_page.h"
#include "archive_pages/archive_page_fixture.h"
#include "formats/day_file.h"
#include "platform/fake_clock.h"
#include "platform/memory_settings.h"
#include "widgets/dyna_plot.h"
#include "widgets/ole_date.h"
#include "widgets/trend_blocks_widget.h"
#include "trends/trend_page.h"

#include <QApplication>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>

namespace {

void settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool save(QWidget& page, const std::filesystem::path& file)
{
    page.show();
    settle(50);
    const bool ok = page.grab().save(QString::fromStdString(file.string()));
    std::printf("%s %s\n", ok ? "wrote" : "could not write", file.c_str());
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const std::filesystem::path out = argc > 1 ? argv[1] : ".";
    std::filesystem::create_directories(out);

    core::ChannelTable table;
    archive::fixture::loadDemoTable(table, 1);
    platform::FakeClock clock;
    clock.set(2026, 3, 5, 10, 0, 0);
    archive::fixture::fillTrends(table, 10 * 3600);

    platform::MemorySettings settings;
    settings.writeString("Grid", "6579200");
    settings.writeString("Cursor", "12632256");
    settings.writeString("Backgrnd", "13056");
    const char* lines[] = {"4259584", "16777215", "16744448", "16776960", "33023", "65535", "8421631", "255"};
    for (int k = 0; k < 8; ++k)
        settings.writeString("Line" + std::to_string(k + 1), lines[k]);
    settings.writeInt("GridType", 2);
    for (int k = 1; k <= 8; ++k)
        settings.writeInt("Line" + std::to_string(k) + "Type", k == 2 ? 1 : 0);
    settings.writeString("TrendRange", "10");
    settings.writeString("GraphRange", "24");

    auto context = [&](int kind, std::vector<int> positions) {
        return shell::PageContext{table, settings, clock, 1, kind, kind * 256, "Демо", std::move(positions), {}, {}, {}};
    };
    bool ok = true;
    {
        trends::CTrendPage page(context(0, {0, 1, 2, -1, 3, 4, -1, -1}), false);
        page.plot().moveCursor(trends::toOleDate(2026, 3, 5, 9, 57, 30), 0);
        ok &= save(page, out / "trend_analog.png");
    }
    {
        trends::CTrendPage page(context(1, {5, 6, 7, -1, -1, -1, -1, -1}), true);
        ok &= save(page, out / "trend_discrete.png");
    }

    // A folder of this run's own, so that removing it touches nothing else.
    std::string pattern = (std::filesystem::temp_directory_path() / "archive_page_shots-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 1;
    const std::filesystem::path dir = pattern;
    archive::fixture::writeDayFile(table, dir, "0403.arh",
                                   [&](int channel, int second) { return archive::fixture::demoValue(table, channel, second); });
    for (bool discrete : {false, true}) {
        shell::PageContext ctx = discrete ? context(6, {5, 6, 7, -1, -1, -1, -1, -1})
                                          : context(5, {0, 1, 2, 3, 4, -1, -1, -1});
        archive::CArchiveGraphPage page(ctx, discrete, nullptr, dir);
        page.setNotifier([](const QString& t) { std::printf("message: %s\n", t.toUtf8().constData()); });
        page.datePicker().setDate(QDate(2026, 3, 4));
        bool done = false;
        QObject::connect(&page, &archive::CArchiveGraphPage::readFinished, [&] { done = true; });
        page.refresh();
        QElapsedTimer t;
        t.start();
        while (!done && t.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        page.plot().moveCursor(trends::toOleDate(2026, 3, 4, 14, 20, 0), 0);
        ok &= save(page, out / (discrete ? "archive_discrete.png" : "archive_analog.png"));
        if (!discrete) {
            // Zoomed with the wheel onto the afternoon, a block selected for
            // the right axis, and the pointer resting over the lines.
            trends::CDynaPlot& plot = page.plot();
            plot.replotNow();
            const QRect area = plot.axisRect()->rect();
            const QPointF at(area.left() + area.width() * (14.5 / 24), area.center().y());
            QWheelEvent wheel(at, plot.mapToGlobal(at), QPoint(), QPoint(0, 120 * 8), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
            QApplication::sendEvent(&plot, &wheel);
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), QPointF(3, 3), Qt::LeftButton, Qt::LeftButton,
                Qt::NoModifier);
            QApplication::sendEvent(page.blocks().codeLabel(2), &press);
            plot.replotNow();
            const QPointF hover(area.left() + area.width() * 0.4, area.top() + area.height() * 0.3);
            QMouseEvent move(QEvent::MouseMove, hover, plot.mapToGlobal(hover), Qt::NoButton, Qt::NoButton,
                Qt::NoModifier);
            QApplication::sendEvent(&plot, &move);
            ok &= save(page, out / "archive_analog_zoomed.png");
        }
    }
    int w = 962, h = 655;
    if (argc > 2)
        std::sscanf(argv[2], "%dx%d", &w, &h);
    {
        // T… channel 1 is in alarm now; channel 4 has had no value since 09:40.
        table.at(1).alarmState.store(1);
        for (int s = 9 * 3600 + 40 * 60; s <= 10 * 3600; ++s)
            table.at(4).trend.setValue(static_cast<std::size_t>(s), std::numeric_limits<double>::quiet_NaN());
        trends::CTrendPage page(context(0, {0, 1, 2, -1, 3, 4, -1, -1}), false);
        page.resize(w, h);
        page.show();
        settle(50);
        trends::CDynaPlot& plot = page.plot();
        plot.replotNow();
        const QRect area = plot.axisRect()->rect();
        const QPointF at(area.left() + area.width() * 0.3, area.center().y());
        QMouseEvent press(QEvent::MouseButtonPress, at, plot.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&plot, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, plot.mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(&plot, &release);
        ok &= save(page, out / "trend_cursor_off.png");
        table.at(1).alarmState.store(0);
    }
    {
        settings.writeString("GraphRange", "2");
        archive::fixture::writeDayFile(table, dir, "0303.arh", [&](int channel, int second) {
            return second < 10 * 3600 ? formats::kNoValueMarker : archive::fixture::demoValue(table, channel, second);
        });
        archive::CArchiveGraphPage page(context(5, {0, 1, 2, 3, 4, -1, -1, -1}), false, nullptr, dir);
        page.resize(w, h);
        page.datePicker().setDate(QDate(2026, 3, 3));
        bool done = false;
        QObject::connect(&page, &archive::CArchiveGraphPage::readFinished, [&] { done = true; });
        page.refresh();
        QElapsedTimer t;
        t.start();
        while (!done && t.elapsed() < 5000)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        ok &= save(page, out / "archive_day_on_data.png");
    }
    std::filesystem::remove_all(dir);
    return ok ? 0 : 1;
}
