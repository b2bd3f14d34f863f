// Grabs the panel page and the two bar pages, over a channel table filled
// with plausible values, into PNG files at two screen sizes:
//   indicator_screenshots [output directory [WIDTHxHEIGHT ...]]
// (screen sizes; 1920x1080 and 1280x800 when none is given)
#include "indicators/bar_page.h"
#include "indicators/indicator_test_table.h"
#include "indicators/panel_page.h"
#include "indicators/setpoint_dialog.h"

#include <QLineEdit>

#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cmath>
#include <cstdio>
#include <memory>

using indicators::testing::describe;
using indicators::testing::TestChannel;

// Builds the channel table and the positions first, then grabs three pages for each screen size
// and last the set-point dialog. Returns 1 at the first picture that cannot be saved, leaving the
// earlier ones on disk, and 0 when all are written.
int main(int argc, char** argv)
{
    // Has to happen before QApplication is constructed, which loads the platform plugin. A
    // platform already set in the environment is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // Creates missing parent directories too; if it fails, the first save below reports the error.
    QDir().mkpath(out);

    const std::vector<TestChannel> kinds{
        {"TE-101", "°C", 0, 400, 80, 320, 40, 360, 1, true, "Температура перегрева"},
        {"PT-102", "МПа", 0, 2.5, 0.4, 2.0, 0.2, 2.3, 2, true, "Давление пара"},
        {"FT-103", "м3/ч", 0, 120, 20, 100, 10, 110, 0, true, "Расход воды"},
        {"LT-104", "%", 0, 100, 20, 80, 10, 90, 1, true, "Уровень в барабане"},
        {"SP-105", "°C", 0, 400, 80, 320, 40, 360, 1, false, "Уставка температуры"},
        {"AT-106", "pH", 0, 14, 5, 9, 4, 10, 2, true, "Кислотность"},
    };
    std::vector<core::ChannelDescription> channels;
    for (int i = 0; i < 17; ++i) {
        TestChannel c = kinds[static_cast<std::size_t>(i) % kinds.size()];
        // Keeps the prefix up to the dash and appends a running number, so that codes stay unique
        // when the six kinds repeat: i = 6 takes TE-101 again and becomes TE-107.
        c.code = c.code.substr(0, c.code.find('-') + 1) + std::to_string(101 + i);
        channels.push_back(describe(c));
    }
    core::ChannelTable table;
    table.load(channels, 10);
    // Values across each range: most normal, some beyond the limits, one not acquired yet.
    for (int i = 0; i < 17; ++i) {
        core::ChannelRecord& r = table.at(i);
        // f stays between 0.03 and 0.97, so a value never leaves its scale but can pass the alarm
        // limits, which lie further in. For i = 0 the sine is 0 and f is 0.5, which puts TE-101 at
        // 200 of 400.
        const double f = 0.5 + 0.47 * std::sin(i * 1.9);
        r.value.store(i == 11 ? core::kNoValue : r.scaleLow + f * (r.scaleHigh - r.scaleLow));
    }
    // Index 4 is the first SP channel, the one kind that is not measured.
    table.at(4).written.store(0); // a set-point write pending

    // -1 marks an empty block. The panel shows channels 0 to 16 in order, channel 7 a second time
    // in block 20 and nothing elsewhere; the last two of the 16 bars stay empty.
    std::vector<int> panel(30, -1), bars(16, -1);
    for (int i = 0; i < 30; ++i)
        panel[static_cast<std::size_t>(i)] = i < 17 ? i : (i == 20 ? 7 : -1);
    for (int i = 0; i < 16; ++i)
        bars[static_cast<std::size_t>(i)] = i < 14 ? i : -1;

    auto noSetpoint = [](int, double) { return std::string{}; };
    std::vector<QSize> screens;
    // Sizes start at the second argument. toInt() gives 0 for text that is not a number, so a
    // malformed size fails the test and is skipped without a message; if none is left, the
    // defaults apply.
    for (int i = 2; i < argc; ++i) {
        const QStringList wh = QString::fromLocal8Bit(argv[i]).split(QLatin1Char('x'));
        if (wh.size() == 2 && wh[0].toInt() > 100 && wh[1].toInt() > 100)
            screens.emplace_back(wh[0].toInt(), wh[1].toInt());
    }
    if (screens.empty())
        screens = {QSize(1920, 1080), QSize(1280, 800)};
    for (QSize screen : screens) {
        // The page area of the main window: right of the toolbar, below the tab strip.
        const QSize area(screen.width() - 60, screen.height() - 100);
        struct Shot {
            const char* name;
            std::unique_ptr<QWidget> page;
        };
        // The pages are made anew for each screen size and destroyed at the end of the round,
        // before the table and the position lists they were given.
        Shot shots[] = {
            {"panel", std::make_unique<indicators::CPanelPage>(table, panel, noSetpoint)},
            {"vertical", std::make_unique<indicators::CVerticalBarPage>(table, bars)},
            {"horizontal", std::make_unique<indicators::CHorizontalBarPage>(table, bars)},
        };
        for (Shot& s : shots) {
            // The page gets its final size before it is shown, and the event pass lets pending
            // layout and paint events run before the grab.
            s.page->resize(area);
            s.page->show();
            QApplication::processEvents();
            const QString file =
                QStringLiteral("%1/%2_%3x%4.png").arg(out, s.name).arg(screen.width()).arg(screen.height());
            if (!s.page->grab().save(file)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                return 1;
            }
            std::printf("%s\n", qPrintable(file));
        }
    }
    indicators::SetpointChannel sp;
    sp.code = QStringLiteral("SP-105");
    sp.name = QStringLiteral("Уставка температуры");
    sp.unit = QStringLiteral("°C");
    sp.scaleHigh = 400;
    sp.decimals = 1;
    sp.value = 382;
    indicators::SetpointDialog dialog(sp, [](double) { return std::string{}; });
    dialog.show();
    // 450 lies above the upper end of 400 set for this channel.
    dialog.valueEdit()->setText(QStringLiteral("450"));
    dialog.accept(); // refused: shows why
    QApplication::processEvents();
    const QString file = out + QStringLiteral("/setpoint_dialog.png");
    if (!dialog.grab().save(file))
        return 1;
    std::printf("%s\n", qPrintable(file));
    return 0;
}
