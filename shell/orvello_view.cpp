/*
 * Shows one page at a time for the screen picked by page kind and tab. showKind refills the tab
 * strip for a command and restores that kind's last tab, while onTabChanged handles later choices;
 * both destroy the old page before createPage builds the next from a copy of the base context.
 * When there is no page to show, a hint label takes its place.
 */
#include "shell/orvello_view.h"

#include "shell/channel_list_page.h"

#include <QLabel>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

namespace shell {

namespace {
constexpr int kMargin = 4;
} // namespace

QString pageKindName(int kind)
{
    static const char* const kNames[kPageKinds] = {"Тренды", "Дискретные тренды", "Вертикальные шкалы",
        "Горизонтальные шкалы", "Панель", "Архив", "Дискретный архив"};
    return kind >= 0 && kind < kPageKinds ? QString::fromUtf8(kNames[kind]) : QString();
}

COrvelloView::COrvelloView(const formats::ScreenSet& screens, const PageFactory& factory, PageContext base,
    QWidget* parent)
    : QWidget(parent)
    , m_screens(screens)
    , m_factory(factory)
    , m_base(std::move(base))
{
    m_tabs = new QTabBar;
    m_tabs->setObjectName(QStringLiteral("screens"));
    m_tabs->setExpanding(false);
    m_tabs->setUsesScrollButtons(true);
    m_tabs->setDrawBase(true);
    connect(m_tabs, &QTabBar::currentChanged, this, &COrvelloView::onTabChanged);

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    m_layout->setSpacing(2);
    m_layout->addWidget(m_tabs);
    // The page area; while no page is on show it says why.
    m_hint = new QLabel;
    m_hint->setAlignment(Qt::AlignCenter);
    m_hint->setWordWrap(true);
    m_layout->addWidget(m_hint, 1);
    showHint(QStringLiteral("Выберите вид страницы кнопкой на панели инструментов."));
}

void COrvelloView::setBottomReserve(int pixels)
{
    // Replaces the whole bottom margin, so repeated calls do not add up: 30 gives 34, and a
    // negative height counts as 0.
    m_layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin + std::max(0, pixels));
}

// isHidden() looks at the label's own state, so the text is also returned while the window itself
// is not yet shown.
QString COrvelloView::hintText() const { return m_hint->isHidden() ? QString() : m_hint->text(); }

void COrvelloView::showHint(const QString& text)
{
    m_hint->setText(text);
    m_hint->show();
}

// The page is deleted while m_base and the other members still exist; left to QWidget, it would
// outlive them.
COrvelloView::~COrvelloView() { destroyPage(); }

int COrvelloView::rememberedTab(int kind) const
{
    return kind >= 0 && kind < kPageKinds ? m_remembered[static_cast<std::size_t>(kind)] : 0;
}

void COrvelloView::showKind(int command)
{
    const int kind = command - kFirstPageCommand;
    if (kind < 0 || kind >= kPageKinds)
        return;
    m_command = command;

    // Adding the first tab to an empty bar makes it current and emits currentChanged. Without this
    // guard onTabChanged would overwrite the remembered tab and build a page too early.
    m_filling = true;
    while (m_tabs->count() > 0)
        m_tabs->removeTab(m_tabs->count() - 1);
    for (std::size_t at : formats::screensOfKind(m_screens, kind))
        m_tabs->addTab(QString::fromStdString(m_screens[at].name));
    const int remembered = m_remembered[static_cast<std::size_t>(kind)];
    // With no screens of the kind, 0 < 0 is false and no tab is selected, which leads to the hint
    // below.
    m_tabs->setCurrentIndex(remembered < m_tabs->count() ? remembered : -1);
    m_filling = false;

    destroyPage();
    if (m_tabs->currentIndex() >= 0)
        createPage();
    else
        showHint(QStringLiteral("Экранов вида «%1» нет: экраны задаются в файле display.dat.").arg(pageKindName(kind)));
    // Emitted last, and also for a kind without screens, so receivers see the final command and
    // page.
    emit kindShown(command);
}

void COrvelloView::onTabChanged(int index)
{
    if (m_filling || m_command == 0 || index < 0)
        return;
    destroyPage();
    // Stored before the page is made, so the choice is remembered even if its screen is missing.
    m_remembered[static_cast<std::size_t>(m_command - kFirstPageCommand)] = index;
    createPage();
}

void COrvelloView::destroyPage()
{
    if (!m_page)
        return;
    m_layout->removeWidget(m_page);
    // Deleted at once rather than later, so the old page is gone before the next is constructed.
    delete m_page;
    m_page = nullptr;
}

void COrvelloView::createPage()
{
    const int kind = m_command - kFirstPageCommand;
    const formats::CDisplayScreen* screen = formats::findScreen(m_screens, kind, m_tabs->currentIndex());
    if (!screen) { // the tab stays selected, no page is shown
        // For kind 2 and tab 3 the number shown is 2 × 256 + 3 = 515.
        showHint(QStringLiteral("Экрана с номером %1 нет в файле display.dat.").arg(kind * 256 + m_tabs->currentIndex()));
        return;
    }

    PageContext ctx = m_base;
    ctx.kind = kind;
    ctx.screenNumber = screen->number;
    ctx.screenName = screen->name;
    const int slotCount = pageSlots(kind);
    // Every slot starts empty as -1. A screen with fewer positions leaves the rest empty, and
    // positions beyond the slot count are ignored.
    ctx.positions.assign(static_cast<std::size_t>(slotCount), -1);
    for (int i = 0; i < slotCount && i < static_cast<int>(screen->positions.size()); ++i) {
        const int ch = screen->positions[static_cast<std::size_t>(i)];
        // A channel the base did not load (a line past the table) is never read as one.
        ctx.positions[static_cast<std::size_t>(i)] = m_base.table.contains(ch) ? ch : -1;
    }

    // The factory may return null for a kind it does not make; the channel list then stands in, so
    // a found screen still gets a page.
    QWidget* page = m_factory.create(ctx, this);
    if (!page)
        page = new ChannelListPage(ctx, pageKindName(kind), this);

    m_hint->hide();
    m_layout->addWidget(page, 1);
    m_page = page;
    page->show();
}

} // namespace shell
