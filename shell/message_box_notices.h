// Notices shown as message boxes with an OK button, from any thread. A box is
// always made on the user-interface thread; a worker that raises a blocking
// notice waits until the user has closed the box, while the window goes on.
#pragma once

#include "platform/notices.h"

#include <QObject>
#include <QPointer>
#include <QList>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>

class QMessageBox;
class QWidget;

namespace shell {

class MessageBoxNotices final : public QObject, public platform::Notices {
    Q_OBJECT
public:
    // Made on the user-interface thread; boxes get title as their caption.
    explicit MessageBoxNotices(QString title, QObject* parent = nullptr);
    ~MessageBoxNotices() override;

    // The window the boxes are centred on (may be none).
    void setWindow(QWidget* window) { m_window = window; }

    // From any thread. On the user-interface thread a blocking notice runs the
    // box modally; elsewhere the box is queued to that thread and, when
    // blocking, the caller waits for it to close (or for shutDown()). A text
    // whose box is still open brings that box forward instead of a second one.
    void notify(std::string_view text, bool blocking = false) override;

    // The program is closing: every worker waiting for a box goes on, open
    // boxes close, later notices go to standard error. Call before the
    // workers are joined, so that none of them waits for a box that the
    // closing window can no longer show.
    void shutDown();

    // Boxes now open (tests and the close path).
    int openBoxes() const;

private:
    struct Waiter {
        bool done = false;
    };

    void showBox(const QString& text, std::shared_ptr<Waiter> waiter);
    void release(const std::shared_ptr<Waiter>& waiter);

    const QString m_title;
    QPointer<QWidget> m_window;
    QList<QPointer<QMessageBox>> m_boxes; // user-interface thread only
    mutable std::mutex m_mutex;
    std::condition_variable m_closed;
    bool m_shutDown = false;
    int m_open = 0;
    platform::StderrNotices m_fallback;
};

} // namespace shell
