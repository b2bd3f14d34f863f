#include "journal_window/journal_window.h"

#include "journal/journal_history.h"
#include "journal_window/journal_window_model.h"
#include "journal/logbook.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QScreen>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace journal {

namespace {

// The strip's height in dialog units.
constexpr int kStripHeight = 10;
// The filter waits this long after the last key before it reads the file.
constexpr int kFilterDelayMs = 250;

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

    // The caption of the whole-screen journal; the strip has none.
    m_caption = new QWidget(this);
    m_caption->setObjectName(QStringLiteral("journalCaption"));
    m_caption->setAutoFillBackground(true);
    auto* title = new QLabel(QStringLiteral("Журнал событий"), m_caption);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    m_filter = new QLineEdit(m_caption);
    m_filter->setObjectName(QStringLiteral("journalFilter"));
    m_filter->setPlaceholderText(QStringLiteral("Фильтр: шифр канала, дата, текст"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setMaximumWidth(360);
    m_close = new QToolButton(m_caption);
    m_close->setObjectName(QStringLiteral("journalClose"));
    m_close->setText(QStringLiteral("✕"));
    m_close->setToolTip(QStringLiteral("Вернуть журнал в строку (Esc)"));
    m_close->setAutoRaise(true);
    auto* captionLayout = new QHBoxLayout(m_caption);
    captionLayout->setContentsMargins(8, 3, 3, 3);
    captionLayout->addWidget(title);
    captionLayout->addStretch(1);
    captionLayout->addWidget(new QLabel(QStringLiteral("Найти:"), m_caption));
    captionLayout->addWidget(m_filter, 1);
    captionLayout->addWidget(m_close);
    m_caption->hide();

    m_model = new JournalLinesModel(this);
    m_proxy = new QSortFilterProxyModel(this);
    m_proxy->setSourceModel(m_model);
    m_proxy->setFilterCaseSensitivity(Qt::CaseInsensitive);
    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("journalList"));
    m_list->setModel(m_proxy);
    m_list->setFrameShape(QFrame::NoFrame); // no border, flat
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    m_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded); // up to the widest line
    m_list->setUniformItemSizes(true);
    QPalette p = m_list->palette();
    p.setColor(QPalette::Base, lineBackground(LineKind::Other));
    p.setColor(QPalette::Window, lineBackground(LineKind::Other));
    p.setColor(QPalette::Text, lineForeground(LineKind::Other));
    m_list->setPalette(p);
    m_list->viewport()->installEventFilter(this);

    // Laid over the list, not in the layout: the list keeps its size and its
    // place in the strip whether an alarm waits or not.
    m_waitingAlarm = new QLabel(this);
    m_waitingAlarm->setObjectName(QStringLiteral("waitingAlarm"));
    m_waitingAlarm->setAutoFillBackground(true);
    m_waitingAlarm->setContentsMargins(3, 0, 3, 0);
    QPalette alarm = m_waitingAlarm->palette();
    alarm.setColor(QPalette::Window, lineBackground(LineKind::Alarm));
    alarm.setColor(QPalette::WindowText, lineForeground(LineKind::Alarm));
    m_waitingAlarm->setPalette(alarm);
    m_waitingAlarm->setFont(m_list->font());
    m_waitingAlarm->installEventFilter(this);
    m_waitingAlarm->hide();

    auto* layout = new QVBoxLayout(this);
    // The strip is a line high, less than a list's usual smallest size.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    m_list->setMinimumSize(0, 0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_caption);
    layout->addWidget(m_list, 1);

    connect(m_close, &QToolButton::clicked, this, &JournalWindow::returnToStrip);
    m_filterDelay = new QTimer(this);
    m_filterDelay->setSingleShot(true);
    m_filterDelay->setInterval(kFilterDelayMs);
    connect(m_filter, &QLineEdit::textChanged, m_filterDelay, qOverload<>(&QTimer::start));
    connect(m_filterDelay, &QTimer::timeout, this, [this] { setFilterText(m_filter->text()); });
    // Scrolling to the top of the whole-screen journal reads the next older block.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (m_wholeScreen && value == m_list->verticalScrollBar()->minimum() && historyLeft())
            QMetaObject::invokeMethod(this, &JournalWindow::loadOlderLines, Qt::QueuedConnection);
    });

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

int JournalWindow::shownLines() const { return m_proxy->rowCount(); }

QString JournalWindow::shownLine(int row) const { return m_proxy->index(row, 0).data().toString(); }

void JournalWindow::toggleOnDoubleClick()
{
    if (m_maximisedFlag == 1) {
        returnToStrip();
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

void JournalWindow::showForAlarm()
{
    if (!m_wholeScreen) {
        showNormalStrip();
        return;
    }
    if (!userHoldsTheList())
        m_list->scrollToBottom();
}

void JournalWindow::requestShowForAlarm()
{
    QMetaObject::invokeMethod(this, &JournalWindow::showForAlarm, Qt::QueuedConnection);
}

void JournalWindow::returnToStrip()
{
    m_filterDelay->stop();
    if (!m_filter->text().isEmpty()) {
        const QSignalBlocker quiet(m_filter);
        m_filter->clear();
    }
    m_proxy->setFilterFixedString(QString());
    m_history.reset();
    m_model->dropHistory();
    m_model->trimLive(static_cast<int>(m_logbook.config().maxConsoleMsg));
    showNormalStrip();
    postFit();
    m_maximisedFlag = 0;
}

void JournalWindow::showNormalStrip()
{
    m_wholeScreen = false;
    m_caption->hide();
    showNormal();
    setGeometry(stripGeometry());
    showWaitingAlarm();
    raise();
}

void JournalWindow::showWaitingAlarm()
{
    if (m_wholeScreen || !m_stripAlarms.any()) {
        m_waitingAlarm->hide();
        return;
    }
    m_waitingAlarm->setText(QString::fromStdString(m_stripAlarms.text()));
    QStringList waiting;
    for (const std::string& l : m_stripAlarms.waiting())
        waiting << QString::fromStdString(l);
    m_waitingAlarm->setToolTip(waiting.join(QLatin1Char('\n')));
    m_waitingAlarm->setGeometry(m_list->geometry());
    m_waitingAlarm->show();
    m_waitingAlarm->raise();
}

void JournalWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The layout places the list first.
    if (layout())
        layout()->activate();
    if (!m_waitingAlarm->isHidden())
        m_waitingAlarm->setGeometry(m_list->geometry());
}

void JournalWindow::showWholeScreen()
{
    m_wholeScreen = true;
    m_caption->show();
    m_waitingAlarm->hide();
    // Sized to the screen first, also where no window manager maximises it.
    const QScreen* screen = m_owner ? m_owner->screen() : QGuiApplication::primaryScreen();
    if (screen)
        setGeometry(screen->availableGeometry());
    showMaximized();
    raise();
    // Typing goes to the filter; Esc from there returns to the strip.
    activateWindow();
    m_filter->setFocus();
}

void JournalWindow::postFit() { QMetaObject::invokeMethod(this, &JournalWindow::fit, Qt::QueuedConnection); }

void JournalWindow::fit()
{
    m_list->scrollToBottom();
    ++m_fits;
    if (m_wholeScreen)
        fillScreen();
}

bool JournalWindow::historyLeft() const { return !m_history || !m_history->atBeginning(); }

void JournalWindow::fillScreen()
{
    // Enough older lines that the screen is full and the list can be scrolled
    // up (which reads the next block); one block is usually more than enough.
    QScrollBar* bar = m_list->verticalScrollBar();
    for (int i = 0; i < 64 && historyLeft() && bar->maximum() == 0; ++i) {
        if (!loadOlderLines())
            break;
        m_list->doItemsLayout();
    }
    m_list->scrollToBottom();
}

JournalHistory* JournalWindow::history()
{
    if (!m_history) {
        const std::int64_t end = m_model->firstLiveOffset();
        if (end == -2)
            return nullptr; // the lines shown never reached a file: nothing older to read
        m_history = std::make_unique<JournalHistory>(m_logbook.filePathName(), end);
    }
    return m_history.get();
}

bool JournalWindow::loadOlderLines()
{
    if (!m_wholeScreen || !historyLeft())
        return false;
    JournalHistory* h = history();
    if (!h)
        return false;
    QScrollBar* bar = m_list->verticalScrollBar();
    const int before = m_proxy->rowCount();
    const int value = bar->value();
    if (m_model->prependHistory(h->older()) == 0)
        return false;
    // The line the reader was looking at stays where it was.
    m_list->doItemsLayout();
    bar->setValue(value + m_proxy->rowCount() - before);
    return true;
}

void JournalWindow::setFilterText(const QString& text)
{
    m_filterDelay->stop();
    JournalHistory* h = !text.isEmpty() && m_wholeScreen ? history() : nullptr;
    if (h && !h->atBeginning()) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // The rest of the file in one go: one insertion, one layout.
        std::vector<std::vector<std::string>> blocks;
        std::size_t count = 0;
        for (std::vector<std::string> b; !h->atBeginning() && !(b = h->older()).empty();) {
            count += b.size();
            blocks.push_back(std::move(b));
        }
        std::vector<std::string> rest;
        rest.reserve(count);
        for (auto b = blocks.rbegin(); b != blocks.rend(); ++b)
            std::move(b->begin(), b->end(), std::back_inserter(rest));
        m_model->prependHistory(rest);
        QApplication::restoreOverrideCursor();
    }
    m_proxy->setFilterFixedString(text);
    m_list->scrollToBottom();
}

void JournalWindow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && m_wholeScreen) {
        returnToStrip();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool JournalWindow::eventFilter(QObject* watched, QEvent* event)
{
    if ((watched == m_list->viewport() || watched == m_waitingAlarm) && event->type() == QEvent::MouseButtonDblClick) {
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
    CLogbook::Listing listing = m_logbook.listing();
    if (listing.logged < m_listed) { // the journal started afresh and emptied its list
        m_model->clear();
        m_history.reset();
        m_stripAlarms.reset();
        m_listed = 0;
    }
    const std::size_t fresh
        = static_cast<std::size_t>(std::min<std::uint64_t>(listing.logged - m_listed, listing.lines.size()));
    m_listed = listing.logged;
    if (fresh == 0)
        return;
    listing.lines.erase(listing.lines.begin(), listing.lines.end() - static_cast<std::ptrdiff_t>(fresh));
    m_model->appendLive(listing.lines);
    for (const CLogbook::ListedLine& l : listing.lines)
        m_stripAlarms.take(l.text, journalLineKind(l.text));
    showWaitingAlarm();

    // While the user drags the scroll bar the list neither drops lines nor
    // moves; the whole-screen journal keeps every line it has read.
    if (userHoldsTheList())
        return;
    if (!m_wholeScreen)
        m_model->trimLive(static_cast<int>(m_logbook.config().maxConsoleMsg));
    m_list->scrollToBottom();
}

} // namespace journal
