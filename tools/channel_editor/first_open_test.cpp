// Kanavel's first open on a 1280×800 screen whose windows have a frame (the
// offscreen platform with its window frames on, as the test's environment
// chooses): the dialog with its frame, "SAVE" and the grid's horizontal scroll
// bar lie on the screen.
#include "tools/channel_editor/channel_base_dialog.h"
#include "tools/channel_editor/channel_editor_window.h"
#include "testing/scratch_dir.h"

#include <QApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>


namespace fs = std::filesystem;

namespace {

QRect onScreen(const QWidget* w) { return {w->mapToGlobal(QPoint(0, 0)), w->size()}; }

TEST(KanavelFirstOpen, TheDialogWithItsFrameFitsTheScreen)
{
    const testing_support::ScratchDir dir("kanavel-first-open");
    const std::string path = dir.file("chanel.bas");
    // Wider than the screen, so that the grid shows its horizontal scroll bar.
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 40; ++i)
            out << "T" << i << "\\Channel " << i
                << "/C(0.000,100.000)1.000;99.000[2.000|98.000]R>0<1#1$" << 4096 + i
                << ":2~a~out~1~" << i << "~FLOAT\r\r\n";
    }
    std::vector<std::string> told;
    tools::Prompts prompts;
    prompts.ask = [](QWidget*, const QString&, const QString&, QMessageBox::Icon) { return false; };
    prompts.tell = [&](QWidget*, const QString&, const QString& text, QMessageBox::Icon) {
        told.push_back(text.toStdString());
    };

    kanavel::CMainFrame window(prompts, path);
    const QRect available = window.screen()->availableGeometry();
    ASSERT_EQ(available, QRect(0, 0, 1280, 800)) << "the test's screen is 1280×800";

    bool checked = false;
    // Looked at once the dialog has settled (its frame watch runs for up to two seconds).
    QTimer::singleShot(2500, [&] {
        auto* dialog = qobject_cast<kanavel::CChBase*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        ASSERT_FALSE(dialog->windowHandle()->frameMargins().isNull()) << "the platform gives no frame";
        EXPECT_TRUE(available.contains(dialog->frameGeometry())) << dialog->frameGeometry().bottom();
        EXPECT_TRUE(available.contains(onScreen(dialog->saveButton())));
        const QScrollBar* bar = dialog->grid()->horizontalScrollBar();
        EXPECT_TRUE(bar->isVisible());
        EXPECT_TRUE(available.contains(onScreen(bar))) << onScreen(bar).bottom();
        // It still covers the main window as far as the screen allows.
        EXPECT_GT(dialog->height(), 700);
        checked = true;
        dialog->reject();
        window.close();
    });
    window.showAtStart();
    QTimer::singleShot(10000, &window, [&] { window.close(); });
    while (window.isVisible())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(told.empty());
}

} // namespace
