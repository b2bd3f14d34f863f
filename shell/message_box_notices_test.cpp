/*
 * Exercises MessageBoxNotices with real message boxes and real worker threads. The test thread
 * plays the user-interface thread: nothing queued by a worker appears until it pumps events
 * through processFor or processUntil. The tests find boxes among the application's top-level
 * widgets and click OK in code, so each one closes its boxes before the next looks for its own.
 */
#include "shell/message_box_notices.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace shell {
namespace {

using namespace std::chrono_literals;

QMessageBox* openNotice()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// Runs the event loop until pred holds or about two seconds have passed.
void processFor(std::chrono::milliseconds span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        QApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
}

// Tests pred before each pass and once more at the end, so a condition met during the last pass
// still counts. 400 passes of 5 ms give about two seconds, plus the time spent on events.
template <typename Pred>
bool processUntil(Pred pred)
{
    for (int i = 0; i < 400 && !pred(); ++i) {
        QApplication::processEvents();
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

TEST(MessageBoxNotices, BlockingNoticeHoldsOnlyItsWorkerUntilOk)
{
    MessageBoxNotices notices(QStringLiteral("ЛАРГ-Орвелло"));
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        notices.notify("Ошибка открытия порта", true);
        returned = true;
    });
    ASSERT_TRUE(processUntil([] { return openNotice() != nullptr; }));
    QMessageBox* box = openNotice();
    EXPECT_EQ(box->text(), QStringLiteral("Ошибка открытия порта"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("ЛАРГ-Орвелло"));
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->standardButton(box->buttons().front()), QMessageBox::Ok);
    // The user-interface thread goes on while the worker waits.
    processFor(100ms);
    // The worker can get past notify() only through the click below or shutDown(), so the flag
    // must still be false after 100 ms of event handling.
    EXPECT_FALSE(returned);
    box->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(processUntil([&] { return returned.load(); }));
    worker.join();
    // The finished handler lowers the count before it releases the waiter, so once the worker has
    // returned the count is already 0.
    EXPECT_EQ(notices.openBoxes(), 0);
}

TEST(MessageBoxNotices, NonBlockingNoticeFromAWorkerReturnsAtOnceAndShowsLater)
{
    MessageBoxNotices notices(QStringLiteral("t"));
    std::thread worker([&] { notices.notify("Архив: ошибка записи", false); });
    // Joining before any event is processed shows that the worker needs nothing from this thread;
    // its box is still only a queued call.
    worker.join(); // returned without the user-interface thread running
    EXPECT_EQ(openNotice(), nullptr);
    ASSERT_TRUE(processUntil([] { return openNotice() != nullptr; }));
    EXPECT_EQ(openNotice()->text(), QStringLiteral("Архив: ошибка записи"));
    openNotice()->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(processUntil([&] { return notices.openBoxes() == 0; }));
}

int visibleNotices()
{
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<QMessageBox*>(w) && w->isVisible();
    return n;
}

TEST(MessageBoxNotices, TheSameFailureWhileItsBoxIsOpenStacksNoSecondBox)
{
    MessageBoxNotices notices(QStringLiteral("t"));
    // Each thread is joined before the next starts, so the calls queue in order: the first makes a
    // box, the second and third find the same text and raise it. The other text below makes the
    // second box, hence 2 and not 4.
    for (int start = 0; start < 3; ++start) // the port fails at every Start
        std::thread([&] { notices.notify("Ошибка!!!COM1 небыл открыт  на скорости 9600"); }).join();
    std::thread([&] { notices.notify("Архив: ошибка записи"); }).join();
    // A fixed span rather than processUntil: an unwanted third box could appear after the count
    // had reached 2.
    processFor(200ms);
    EXPECT_EQ(visibleNotices(), 2);
    EXPECT_EQ(notices.openBoxes(), 2);

    // Once the box is closed the failure shows again.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            box->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(processUntil([&] { return notices.openBoxes() == 0; }));
    std::thread([&] { notices.notify("Ошибка!!!COM1 небыл открыт  на скорости 9600"); }).join();
    EXPECT_TRUE(processUntil([] { return visibleNotices() == 1; }));
    openNotice()->button(QMessageBox::Ok)->click();
    EXPECT_TRUE(processUntil([&] { return notices.openBoxes() == 0; }));
}

TEST(MessageBoxNotices, ShutDownReleasesAWaitingWorkerAndClosesItsBox)
{
    MessageBoxNotices notices(QStringLiteral("t"));
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        notices.notify("wait", true);
        returned = true;
    });
    ASSERT_TRUE(processUntil([] { return openNotice() != nullptr; }));
    // Wakes the worker through the shutdown flag alone, so the join below needs no event
    // processing.
    notices.shutDown();
    worker.join(); // would hang if the worker still waited for the box
    EXPECT_TRUE(returned);
    EXPECT_TRUE(processUntil([] { return openNotice() == nullptr; }));
    // The shutdown check comes before the thread check, so even a blocking call on this thread
    // opens no modal box that would wait for a click.
    notices.notify("after shut-down", true); // goes to standard error, returns at once
}

TEST(MessageBoxNotices, BlockingNoticeOnTheGuiThreadRunsTheBoxModally)
{
    MessageBoxNotices notices(QStringLiteral("t"));
    bool seen = false;
    // The timer must be set before notify(), which does not return until the box is closed. The
    // nested event loop of exec() fires it, and its click ends that loop.
    QTimer::singleShot(50, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        seen = box != nullptr;
        if (box)
            box->button(QMessageBox::Ok)->click();
    });
    notices.notify("modal", true);
    EXPECT_TRUE(seen);
}

} // namespace
} // namespace shell
