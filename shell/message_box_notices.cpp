/*
 * Delivers each notice on the thread that owns the object: a call from elsewhere is queued to
 * showBox, and a blocking caller then sleeps on a condition variable until the finished handler
 * marks its Waiter done. The mutex guards the shutdown flag, the open count and the Waiter flags,
 * while the box list stays with the owning thread. After shutDown, notices go to the fallback
 * instead.
 */
#include "shell/message_box_notices.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

#include <utility>

namespace shell {

MessageBoxNotices::MessageBoxNotices(QString title, QObject* parent)
    : QObject(parent)
    , m_title(std::move(title))
{
}

MessageBoxNotices::~MessageBoxNotices() { shutDown(); }

void MessageBoxNotices::notify(std::string_view text, bool blocking)
{
    // The queued call may run after a non-blocking caller has returned, so it carries this copy,
    // not the string_view.
    const QString message = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown) {
            m_fallback.notify(text, false);
            return;
        }
    }

    // Waiting on m_closed here would stop the very thread that must run the box; exec() keeps
    // events flowing in a nested loop.
    if (QThread::currentThread() == thread()) {
        if (blocking) {
            QMessageBox box(QMessageBox::Warning, m_title, message, QMessageBox::Ok, m_window);
            box.exec();
        } else {
            showBox(message, nullptr);
        }
        return;
    }

    auto waiter = blocking ? std::make_shared<Waiter>() : nullptr;
    QMetaObject::invokeMethod(this, [this, message, waiter] { showBox(message, waiter); }, Qt::QueuedConnection);
    if (!waiter)
        return;
    std::unique_lock lock(m_mutex);
    m_closed.wait(lock, [&] { return waiter->done || m_shutDown; });
}

void MessageBoxNotices::showBox(const QString& text, std::shared_ptr<Waiter> waiter)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown) {
            m_fallback.notify(text.toStdString(), false);
            return;
        }
    }
    // A closed box can still await its deferred deletion, so hidden boxes are dropped as well as
    // null pointers.
    m_boxes.removeIf([](const QPointer<QMessageBox>& b) { return b.isNull() || !b->isVisible(); });
    // The same failure again (the port at every Start) while its box is still
    // up brings that box forward instead of stacking another on it.
    for (const QPointer<QMessageBox>& open : std::as_const(m_boxes)) {
        if (open->text() != text)
            continue;
        // A further waiter shares the open box; m_open stays unchanged, since the box's first
        // handler already counts it down.
        if (waiter)
            connect(open, &QMessageBox::finished, this, [this, waiter] { release(waiter); });
        open->raise();
        return;
    }
    // Not modal: the window and its pages go on while the box is up.
    auto* box = new QMessageBox(QMessageBox::Warning, m_title, text, QMessageBox::Ok, m_window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setObjectName(QStringLiteral("notice"));
    m_boxes.append(box);
    {
        std::lock_guard lock(m_mutex);
        ++m_open;
    }
    connect(box, &QMessageBox::finished, this, [this, waiter] {
        {
            std::lock_guard lock(m_mutex);
            --m_open;
        }
        release(waiter);
    });
    box->show();
}

void MessageBoxNotices::release(const std::shared_ptr<Waiter>& waiter)
{
    if (!waiter)
        return;
    {
        std::lock_guard lock(m_mutex);
        waiter->done = true;
    }
    m_closed.notify_all();
}

void MessageBoxNotices::shutDown()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return;
        // The flag is set under the lock, which is released before close(), because the finished
        // handlers take the same non-recursive mutex.
        m_shutDown = true;
    }
    m_closed.notify_all();
    if (QThread::currentThread() == thread())
        for (const QPointer<QMessageBox>& box : std::exchange(m_boxes, {}))
            if (box)
                box->close();
}

int MessageBoxNotices::openBoxes() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

} // namespace shell
