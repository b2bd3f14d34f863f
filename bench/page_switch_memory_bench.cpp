// Orvello's window over a shift of page switching, offscreen: the station runs
// on the built-in signal generator over a copy of demo/, and the benchmark
// switches between page kinds and between the screens (tabs) of a kind, each
// switch drawn before the next. After a warm-up in which every page kind and
// every screen has been shown, it prints the resident set (VmRSS) and the heap
// the program holds (in use, and kept free by the allocator) every 1 000
// switches, and the growth over the run.
//   page_switch_memory_bench [SWITCHES] [--trim] [--qt-cache] [--stopped]
// --trim returns the freed heap to the system after every switch
// (malloc_trim), to tell what the allocator keeps from what the program holds;
// --qt-cache keeps the style's pixmap cache on at Qt's default size (the
// window turns it off); --stopped leaves the station stopped (the pages over
// the loaded channel table), to tell the pages' memory from the run's.
#include "platform/clock.h"
#include "platform/notices.h"
#include "platform/qt_settings.h"
#include "shell/main_frame.h"
#include "shell/orvello_view.h"
#include "shell/page_registry.h"
#include "shell/window_program.h"
#include "station/station_assembly.h"

#include <QApplication>
#include <QTabBar>
#include <QTimer>

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

struct Heap {
    long inUseKb, freeKb;
};

Heap heap()
{
    const struct mallinfo2 m = mallinfo2();
    return {static_cast<long>((m.uordblks + m.hblkhd) / 1024), static_cast<long>(m.fordblks / 1024)};
}

// One switch: to the next screen of the kind on show, or, after its last
// screen (or on a kind with one screen), to the next page kind.
void nextSwitch(shell::CMainFrame& frame)
{
    QTabBar* tabs = frame.view()->tabBar();
    const int tab = tabs->currentIndex();
    if (tab >= 0 && tab + 1 < tabs->count()) {
        tabs->setCurrentIndex(tab + 1);
        return;
    }
    const int command = frame.view()->currentCommand();
    const int next = command >= shell::kFirstPageCommand + 6 ? shell::kFirstPageCommand : command + 1;
    frame.showKind(next);
    if (frame.view()->tabBar()->count() > 1)
        frame.view()->tabBar()->setCurrentIndex(0);
}

} // namespace

int main(int argc, char** argv)
{
    long switches = 20000;
    bool trim = false;
    bool styleCacheOff = true;
    bool run = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--trim") == 0)
            trim = true;
        else if (std::strcmp(argv[i], "--qt-cache") == 0)
            styleCacheOff = false;
        else if (std::strcmp(argv[i], "--stopped") == 0)
            run = false;
        else if (std::strtol(argv[i], nullptr, 10) > 0)
            switches = std::strtol(argv[i], nullptr, 10);
    }
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    std::string dirTemplate = (fs::temp_directory_path() / "page_switch_XXXXXX").string();
    if (!mkdtemp(dirTemplate.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = dirTemplate;
    for (const char* name : {"chanel.bas", "display.dat"})
        fs::copy_file(fs::path(STATION_DEMO_DIR) / name, dir / name);
    fs::current_path(dir);

    int status = 0;
    {
        QApplication app(argc, argv);
        shell::initShellResources();
        if (styleCacheOff)
            shell::turnOffStylePixmapCache();
        platform::QtSettings settings(QString::fromStdString((dir / "orvello.ini").string()));
        settings.writeInt("Start_ON", run ? 1 : 0);
        settings.writeInt("T_period", 1);
        platform::SystemClock clock;
        platform::StderrNotices notices;
        station::StationAssembly assembly(settings, clock, notices);
        shell::PageFactory factory;
        shell::registerPages(factory);
        {
            shell::CMainFrame frame(assembly.station(), assembly.logbook(), factory, nullptr,
                                    &assembly.archiveStatus());
            frame.setWindowState(Qt::WindowNoState);
            frame.resize(1920, 1080);
            frame.show();
            frame.startUp(".");
            frame.showKind(shell::kFirstPageCommand);
            // The switches run in the event loop, as the operator's clicks do,
            // so that what a page leaves to be deleted later is deleted.
            const long warmUp = 1000; // every kind and every screen shown, twice over
            long done = -warmUp;
            long startRss = 0, maxRss = 0;
            QTimer step;
            QObject::connect(&step, &QTimer::timeout, [&] {
                nextSwitch(frame);
                ++done;
                if (trim)
                    malloc_trim(0);
                if (done == 0) {
                    startRss = maxRss = residentKb();
                    const Heap h = heap();
                    std::printf("switches  VmRSS kB  heap in use kB  heap kept free kB  widgets  objects\n");
                    std::printf("%8d  %8ld  %14ld  %17ld  %7lld  %7lld\n", 0, startRss, h.inUseKb, h.freeKb,
                                static_cast<long long>(QApplication::allWidgets().size()),
                                static_cast<long long>(frame.findChildren<QObject*>().size()));
                } else if (done > 0 && done % 1000 == 0) {
                    const long rss = residentKb();
                    const Heap h = heap();
                    maxRss = std::max(maxRss, rss);
                    std::printf("%8ld  %8ld  %14ld  %17ld  %7lld  %7lld\n", done, rss, h.inUseKb, h.freeKb,
                                static_cast<long long>(QApplication::allWidgets().size()),
                                static_cast<long long>(frame.findChildren<QObject*>().size()));
                    std::fflush(stdout);
                }
                if (done == switches) {
                    step.stop();
                    const long endRss = residentKb();
                    std::printf("after warm-up: start %ld kB, end %ld kB, growth %+ld kB, highest %ld kB (%s, %s)\n",
                                startRss, endRss, endRss - startRss, maxRss,
                                trim ? "freed heap returned after every switch" : "as the program runs",
                                styleCacheOff ? "style cache off" : "style cache at Qt's default");
                    QApplication::quit();
                }
            });
            step.start(0);
            QApplication::exec();
            frame.close();
        }
        status = assembly.station().waitForThreads(std::chrono::seconds(10)) ? 0 : 1;
    }
    fs::current_path(fs::temp_directory_path());
    fs::remove_all(dir);
    return status;
}
