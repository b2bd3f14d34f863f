#include "journal/journal_window.h"

#include "journal/logbook.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>

namespace journal {

namespace {

// The strip's height in dialog units.
constexpr int kStripHeight = 10;

int averageCharWidth(const QFontMetrics& fm)
{
    static const QString kAlphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    return (fm.horizontalAdvance(kAlphabet) / 26 + 1) / 2;
}

} // namespace

QSize dialogUnitsToPixels(QSize units, const QFont& font)
{
    const QFontMetrics fm(font);
    return {units.width() * averageCharWidth(fm) / 4, units.height() * fm.height() / 8};
}

JournalWindow::JournalWindow(CLogbook& logbook, QWidget* owner)
    // A tool window of its owner: kept above Orvello's own window by the
    // window manager, never above another program's.
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint)
    , m_logbook(logbook)
    , m_owner(owner)
{
    setObjectName(QStringLiteral("journal"));
    setWindowTitle(QString::fromStdString(logbook.config().caption));

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("journalList"));
    m_list->setFrameShape(QFrame::NoFrame); // no border, flat
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded); // up to the widest line
    m_list->setUniformItemSizes(true);
    QPalette p = m_list->palette();
    p.setColor(QPalette::Base, QColor(192, 192, 192));
    p.setColor(QPalette::Window, QColor(192, 192, 192));
    p.setColor(QPalette::Text, QColor(255, 0, 0));
    m_list->setPalette(p);
    m_list->viewport()->installEventFilter(this);
    m_list->setGeometry(rect());

    // The journal calls back on the thread that logged; at most one refresh
    // is queued at a time, and it reads whatever arrived meanwhile.
    m_logbook.setListChanged([this] {
        if (!m_refreshQueued.exchange(true))
            QMetaObject::invokeMethod(this, &JournalWindow::refreshList, Qt::QueuedConnection);
    });
    setGeometry(stripGeometry());
    refreshList();
}

JournalWindow::~JournalWindow() { m_logbook.setListChanged({}); }

QRect JournalWindow::stripGeometry() const
{
    QRect client;
    if (auto* frame = qobject_cast<QMainWindow*>(m_owner); frame && frame->centralWidget()) {
        QWidget* c = frame->centralWidget();
        client = QRect(c->mapToGlobal(QPoint(0, 0)), c->size());
    } else if (m_owner) {
        client = QRect(m_owner->mapToGlobal(QPoint(0, 0)), m_owner->size());
    } else if (QScreen* s = QGuiApplication::primaryScreen()) {
        client = s->availableGeometry();
    }

    // The strip lies under the pages, as wide as they are; the owner's client
    // area already begins right of the toolbar.
    const int height = std::min(stripHeight(), std::max(1, client.height()));
    return {client.left(), client.bottom() + 1 - height, client.width(), height};
}

int JournalWindow::stripHeight() const
{
    const int units = dialogUnitsToPixels(QSize(0, kStripHeight), font()).height();
    return std::max(units, QFontMetrics(m_list->font()).height() + 4);
}

void JournalWindow::toggleOnDoubleClick()
{
    if (m_maximisedFlag == 1) {
        showNormalStrip();
        postFit();
        m_maximisedFlag = 0;
    } else {
        showWholeScreen();
        postFit();
        m_maximisedFlag = 1;
    }
}

void JournalWindow::showJournal()
{
    showWholeScreen();
    postFit();
}

void JournalWindow::showForAlarm() { showNormalStrip(); }

void JournalWindow::requestShowForAlarm()
{
    QMetaObject::invokeMethod(this, &JournalWindow::showForAlarm, Qt::QueuedConnection);
}

void JournalWindow::showNormalStrip()
{
    showNormal();
    setGeometry(stripGeometry());
    raise();
}

void JournalWindow::showWholeScreen()
{
    // Sized to the screen first, also where no window manager maximises it.
    const QScreen* screen = m_owner ? m_owner->screen() : QGuiApplication::primaryScreen();
    if (screen)
        setGeometry(screen->availableGeometry());
    showMaximized();
    raise();
}

void JournalWindow::postFit() { QMetaObject::invokeMethod(this, &JournalWindow::fit, Qt::QueuedConnection); }

void JournalWindow::fit()
{
    m_list->setGeometry(rect());
    m_list->scrollToBottom();
    ++m_fits;
}

void JournalWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The list always fills the window, so the newest line stays in sight
    // whatever size the window takes.
    m_list->setGeometry(rect());
}

bool JournalWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        toggleOnDoubleClick();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

bool JournalWindow::userHoldsTheList() const
{
    if (m_list->verticalScrollBar()->isSliderDown() || m_list->horizontalScrollBar()->isSliderDown())
        return true;
    QWidget* grabber = QWidget::mouseGrabber();
    return grabber && (grabber == m_list || m_list->isAncestorOf(grabber));
}

void JournalWindow::refreshList()
{
    m_refreshQueued = false;

    // The journal's count of logged lines tells which of its newest lines are
    // new here; read it on both sides of the lines so that they match.
    std::vector<std::string> lines;
    std::uint64_t logged = m_logbook.counters().logged;
    for (int attempt = 0; attempt < 16; ++attempt) {
        lines = m_logbook.lines();
        const std::uint64_t after = m_logbook.counters().logged;
        if (after == logged)
            break;
        logged = after;
    }
    if (logged < m_listed) { // the journal started afresh and emptied its list
        m_list->clear();
        m_listed = 0;
    }
    const std::size_t fresh = static_cast<std::size_t>(std::min<std::uint64_t>(logged - m_listed, lines.size()));
    m_listed = logged;
    if (fresh == 0)
        return;
    for (std::size_t i = lines.size() - fresh; i < lines.size(); ++i)
        m_list->addItem(QString::fromStdString(lines[i]));

    // While the user drags the scroll bar the list neither drops lines nor moves.
    if (userHoldsTheList())
        return;
    const int keep = static_cast<int>(m_logbook.config().maxConsoleMsg);
    if (m_list->count() > keep) {
        m_list->setUpdatesEnabled(false);
        while (m_list->count() > keep)
            delete m_list->takeItem(0);
        m_list->setUpdatesEnabled(true);
    }
    m_list->scrollToBottom();
}

} // namespace journal
