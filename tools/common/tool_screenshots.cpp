// tool_screenshots DEMO_DIR OUT_DIR: the three companion programs on a copy of
// a working directory, grabbed offscreen to PNG files for a look by eye.
#include "export/csv_export.h"
#include "tools/archive_export/export_dialog.h"
#include "tools/channel_editor/channel_base_dialog.h"
#include "tools/display_editor/display_editor_dialog.h"

#include "formats/day_file_io.h"

#include <QApplication>
#include <QPushButton>
#include <QTableWidget>
#include <QDir>
#include <QPixmap>
#include <QTabBar>
#include <QToolButton>
#include <QTreeWidget>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A modal message box would halt an unattended run, so questions are answered No at once and
// messages go to stderr.
tools::Prompts quietPrompts()
{
    tools::Prompts p;
    p.ask = [](QWidget*, const QString&, const QString&, QMessageBox::Icon) { return false; };
    p.tell = [](QWidget*, const QString&, const QString& text, QMessageBox::Icon) {
        std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
    };
    return p;
}

// Events are processed between showing and grabbing so that pending layout and paint work is done
// first. The result is false when the picture could not be saved.
bool grab(QWidget& w, const QString& path)
{
    w.show();
    QApplication::processEvents();
    const bool ok = w.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", path.toUtf8().constData());
    return ok;
}

// A day file of the demo's kind: T = 60, three columns, the first hours written.
void makeDayFile(const std::string& name)
{
    std::vector<formats::ArchiveDescriptor> d(3);
    formats::createDayFile(name, formats::SystemTime{2026, 12, 4, 17, 0, 0, 0, 0}, d, 60);
    formats::DayFileOpen f = formats::openDayFile(name, formats::DayFile::Mode::Write);
    for (int s = 0; s < 600 && f.ok(); ++s) {
        // At s = 0 the values are 120, 1.3 and 0. The third column flips every 60 slots, so it is
        // 1 from s = 60 and 0 again from s = 120.
        const float v[3] = {static_cast<float>(120 + 40 * std::sin(s / 50.0)),
                            static_cast<float>(1.2 + 0.1 * std::cos(s / 30.0)), (s / 60) % 2 ? 1.0f : 0.0f};
        formats::writeSlot(f.file, 3, s, v, nullptr);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Qt reads this variable while QApplication is constructed, so it is set before that; a value
    // already in the environment is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // Counted after QApplication, which removes the arguments it recognises itself from argc and
    // argv.
    if (argc != 3) {
        std::fprintf(stderr, "usage: tool_screenshots DEMO_DIR OUT_DIR\n");
        return 1;
    }
    // Made absolute now, since the working directory changes below and a relative path would then
    // point inside the copy.
    const fs::path out = fs::absolute(argv[2]);
    fs::create_directories(out);
    const fs::path work = out / "work";
    // Copying onto an existing file throws, so what an earlier run left is removed first.
    fs::remove_all(work);
    fs::create_directories(work);
    for (const fs::directory_entry& e : fs::directory_iterator(argv[1]))
        if (e.is_regular_file())
            fs::copy_file(e.path(), work / e.path().filename());
    // The dialogs below use relative default file names, so from here they work on the copy and
    // not on DEMO_DIR.
    fs::current_path(work);
    // Combined with &=, which does not short-circuit: after a failed picture the later ones are
    // still taken, and the exit code is 1.
    bool ok = true;

    kanavel::CChBase base(nullptr, quietPrompts());
    base.resize(1280, 560);
    ok &= grab(base, QString::fromStdString((out / "kanavel.png").string()));
    base.grid()->scrollToItem(base.grid()->item(0, kanavel::kDataType));
    ok &= grab(base, QString::fromStdString((out / "kanavel_right.png").string()));

    vistrel::CDisplayEditorDlg editor(nullptr, quietPrompts());
    editor.reportLoad();
    editor.kindButton(2)->click();
    editor.channelList()->setCurrentItem(editor.channelList()->topLevelItem(3));
    editor.slotList()->setCurrentItem(editor.slotList()->topLevelItem(1));
    ok &= grab(editor, QString::fromStdString((out / "vistrel.png").string()));
    editor.kindButton(0)->click();
    editor.tabs()->setCurrentIndex(1);
    ok &= grab(editor, QString::fromStdString((out / "vistrel_trends.png").string()));

    makeDayFile("1712.arh");
    const QString dayFile = QDir::current().absoluteFilePath(QStringLiteral("1712.arh"));
    // The callback stands in for choosing a file by hand and returns the day file made just above.
    arkivo::CExportDlg exporter(nullptr, quietPrompts(), [dayFile](QWidget*) { return dayFile; });
    ok &= grab(exporter, QString::fromStdString((out / "arkivo_start.png").string()));
    exporter.openButton()->click();
    exporter.exportButton()->click();
    ok &= grab(exporter, QString::fromStdString((out / "arkivo_done.png").string()));
    return ok ? 0 : 1;
}
