/*
 * Lays out the display editor dialog and connects its widgets to m_editor, which holds the
 * screens. An action changes m_editor first, and the widgets are then refilled from it: refillTabs
 * rebuilds the tab bar, showScreen the name field and the slot list. Signals raised while the
 * program itself fills these widgets must not count as user edits, so m_refreshing mutes the tabs
 * and a signal blocker the name. The constructor loads the files but keeps any messages until
 * reportLoad is called. SAVE closes the dialog after a successful save, while any other way out
 * passes through reject, which asks first.
 */
#include "tools/display_editor/display_editor_dialog.h"

#include "tools/common/dialog_units.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QToolButton>
#include <QTreeWidget>

// The pictures live in this library's resources, which a static library must
// register itself (outside any namespace).
static void initDisplayEditorResources()
{
    Q_INIT_RESOURCE(display_editor);
}

namespace vistrel {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Indexed by page kind, like kKindNames below. The same index is the button's id in the group and
// reaches chooseKind, so both arrays must keep one order.
const char* const kKindIcons[formats::kPageKinds] = {
    ":/vistrel/icons/trend.svg",         ":/vistrel/icons/discrete_trend.svg",
    ":/vistrel/icons/vertical_bars.svg", ":/vistrel/icons/horizontal_bars.svg",
    ":/vistrel/icons/panel.svg",         ":/vistrel/icons/archive.svg",
    ":/vistrel/icons/discrete_archive.svg",
};

// What each kind button stands for, for screen readers.
const char* const kKindNames[formats::kPageKinds] = {
    "Тренды", "Дискретные тренды", "Вертикальные шкалы", "Горизонтальные шкалы",
    "Панель", "Архив", "Дискретный архив",
};

QTreeWidget* makeList(QWidget* parent, const QString& first, const tools::DialogUnits& du,
                      const QString& tooltip)
{
    auto* list = new QTreeWidget(parent);
    list->setColumnCount(4);
    list->setHeaderLabels({first, QStringLiteral("Шифр"), QStringLiteral("Адрес"),
                           QStringLiteral("Регистр")});
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAlternatingRowColors(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setAllColumnsShowFocus(true);
    list->header()->setStretchLastSection(true);
    list->header()->setSectionsMovable(false);
    // Column widths in characters: 7 or 10, 15, 10, 10.
    const int widths[4] = {first == QStringLiteral("№") ? 7 : 10, 15, 10, 10};
    // A character is four dialog units wide, so 15 characters make 60 units. The last column also
    // stretches over whatever width is left.
    for (int c = 0; c < 4; ++c)
        list->setColumnWidth(c, du.x(widths[c] * 4));
    list->setToolTip(tooltip);
    return list;
}

QTreeWidgetItem* rowItem(const ListRow& row)
{
    return new QTreeWidgetItem({qs(row.number), qs(row.code), qs(row.address), qs(row.reg)});
}

int chosenRow(const QTreeWidget* list)
{
    // Reads the selection rather than the current item, since an item can be current without being
    // selected. With nothing selected, -1 is passed on to m_editor, or tells showScreen that there
    // is no row to restore.
    const QList<QTreeWidgetItem*> chosen = list->selectedItems();
    return chosen.isEmpty() ? -1 : list->indexOfTopLevelItem(chosen.first());
}

QToolButton* makeToolButton(QWidget* parent, const char* icon, const QRect& geometry,
                            const QString& tooltip)
{
    auto* b = new QToolButton(parent);
    b->setIcon(QIcon(QString::fromLatin1(icon)));
    b->setGeometry(geometry);
    // The icon is square, sized by the shorter side of the button less 8 pixels for its frame.
    const int side = std::min(geometry.width(), geometry.height()) - 8;
    b->setIconSize(QSize(side, side));
    b->setAutoRaise(false);
    if (!tooltip.isEmpty())
        b->setToolTip(tooltip);
    return b;
}

} // namespace

CDisplayEditorDlg::CDisplayEditorDlg(QWidget* parent, tools::Prompts prompts,
                                     std::string displayPath, std::string channelPath)
    : QDialog(parent), m_prompts(std::move(prompts)), m_displayPath(std::move(displayPath))
{
    // The icons below are looked up by resource path, so registration comes first.
    initDisplayEditorResources();
    setWindowTitle(QStringLiteral("Редактор представления данных"));
    setWindowIcon(QIcon(QStringLiteral(":/vistrel/icons/display_editor.svg")));
    const tools::DialogUnits du(this);
    // The size is fixed because the children are placed by absolute geometry, with no layout to
    // move them. All of it is measured once, from the font the dialog has now.
    setFixedSize(du.size(499, 260));

    auto* group = new QButtonGroup(this);
    for (int k = 0; k < formats::kPageKinds; ++k) {
        // Buttons stack downwards 26 units apart from 20, so kind 2 starts at 72.
        QToolButton* b = makeToolButton(this, kKindIcons[k], du.rect(0, 20 + 26 * k, 28, 26), {});
        b->setCheckable(true);
        b->setAccessibleName(QString::fromUtf8(kKindNames[k]));
        group->addButton(b, k);
        m_kinds[static_cast<std::size_t>(k)] = b;
    }
    // idClicked answers to clicks only, not to setChecked, so refillTabs can mark a button without
    // starting chooseKind again. The group is exclusive by default, which releases the previously
    // checked button.
    connect(group, &QButtonGroup::idClicked, this, &CDisplayEditorDlg::chooseKind);

    m_tabs = new QTabBar(this);
    m_tabs->setGeometry(du.rect(29, 0, 470, 13).adjusted(0, 0, 0, du.y(4)));
    m_tabs->setExpanding(false);
    m_tabs->setUsesScrollButtons(true);
    m_tabs->setFocusPolicy(Qt::StrongFocus);
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int tab) {
        // refillTabs makes the current tab change several times while it rebuilds the bar; those
        // changes are not the user's choice.
        if (m_refreshing)
            return;
        m_editor.chooseTab(tab);
        showScreen();
    });

    m_channelList = makeList(this, QStringLiteral("№"), du, QStringLiteral("База каналов"));
    m_channelList->setGeometry(du.rect(29, 21, 194, 225));
    m_slotList = makeList(this, QStringLiteral("Позиция"), du, QStringLiteral("Позиции экрана"));
    m_slotList->setGeometry(du.rect(296, 37, 202, 209));

    m_addScreen = makeToolButton(this, ":/vistrel/icons/add_screen.svg", du.rect(232, 22, 26, 24),
                                 QStringLiteral("Добавить окно отображения"));
    m_deleteScreen = makeToolButton(this, ":/vistrel/icons/delete_screen.svg",
                                    du.rect(261, 22, 26, 24),
                                    QStringLiteral("Удалить окно отображения"));
    m_putChannel = makeToolButton(this, ":/vistrel/icons/put_channel.svg", du.rect(246, 106, 26, 23),
                                  QStringLiteral("Добавить параметр в окно отображения из базы каналов"));
    m_clearSlot = makeToolButton(this, ":/vistrel/icons/clear_slot.svg", du.rect(246, 132, 26, 23),
                                 QStringLiteral("Удалить параметр из окна отображения"));
    connect(m_addScreen, &QToolButton::clicked, this, &CDisplayEditorDlg::addScreen);
    connect(m_deleteScreen, &QToolButton::clicked, this, &CDisplayEditorDlg::deleteScreen);
    connect(m_putChannel, &QToolButton::clicked, this, &CDisplayEditorDlg::putChannel);
    connect(m_clearSlot, &QToolButton::clicked, this, &CDisplayEditorDlg::clearSlot);

    m_name = new QLineEdit(this);
    m_name->setGeometry(du.rect(296, 21, 202, 14));
    m_name->setToolTip(QStringLiteral("Название экрана"));
    m_name->installEventFilter(this);
    connect(m_name, &QLineEdit::textChanged, this, &CDisplayEditorDlg::nameChanged);
    connect(m_name, &QLineEdit::returnPressed, this, &CDisplayEditorDlg::nameCompleted);

    m_save = new QPushButton(QStringLiteral("SAVE"), this);
    m_save->setGeometry(du.rect(449, 247, 49, 13));
    // An auto-default button in a QDialog is pressed by Enter, so completing a screen name would
    // otherwise save and close the dialog.
    m_save->setAutoDefault(false);
    connect(m_save, &QPushButton::clicked, this, &CDisplayEditorDlg::saveAndClose);

    // channelPath is needed just for this load, while m_displayPath is kept because save writes
    // back to it. The channel list is filled once here, and nothing in the dialog changes it
    // later.
    m_loadMessages = m_editor.load(m_displayPath, channelPath);
    for (int i = 0; i < m_editor.channelCount(); ++i)
        m_channelList->addTopLevelItem(rowItem(m_editor.channelRow(i)));
    // The tab bar stays empty until refillTabs first runs, for example after a click on a kind
    // button.
    showScreen();
}

void CDisplayEditorDlg::reportLoad()
{
    if (m_loadMessages.empty())
        return;
    QStringList lines;
    for (const std::string& m : m_loadMessages)
        lines << qs(m);
    // Cleared before the prompt, which may run its own event loop, so that the same messages are
    // not shown twice.
    m_loadMessages.clear();
    m_prompts.tell(this, windowTitle(), lines.join(QLatin1Char('\n')), QMessageBox::Warning);
}

bool CDisplayEditorDlg::eventFilter(QObject* watched, QEvent* event)
{
    // The filter sees the key before the field does, so m_editor already knows of it when
    // textChanged arrives. The event is passed on, and the field still receives the key.
    if (watched == m_name && event->type() == QEvent::KeyPress)
        m_editor.nameKeyPressed();
    return QDialog::eventFilter(watched, event);
}

void CDisplayEditorDlg::chooseKind(int kind)
{
    m_editor.chooseKind(kind);
    refillTabs();
    showScreen();
}

void CDisplayEditorDlg::refillTabs()
{
    // Has to cover the removals, the additions and setCurrentIndex, since each can emit
    // currentChanged. Without it m_editor.chooseTab would be given indices of a half-built bar,
    // and the selected tab read below could already have moved.
    m_refreshing = true;
    while (m_tabs->count() > 0)
        m_tabs->removeTab(m_tabs->count() - 1);
    for (const std::string& label : m_editor.tabLabels())
        m_tabs->addTab(qs(label));
    m_tabs->setCurrentIndex(m_editor.selectedTab());
    m_refreshing = false;
    if (const std::optional<int> kind = m_editor.currentKind())
        m_kinds[static_cast<std::size_t>(*kind)]->setChecked(true);
}

void CDisplayEditorDlg::showScreen()
{
    // Read before clear(), which drops the selection. Restoring it lets the user go on from the
    // same position after a channel is put or cleared.
    const int keptSlot = chosenRow(m_slotList);
    m_slotList->clear();
    const formats::CDisplayScreen* screen = m_editor.currentScreen();
    {
        // Text the program puts in the field renames nothing, even while a key
        // that changed no text (an arrow, Tab) has left the edited flag set.
        const QSignalBlocker quiet(m_name);
        m_name->setText(screen ? qs(screen->name) : QString());
    }
    // With no current screen the name and the slot list are left empty.
    if (!screen)
        return;
    for (int j = 0; j < m_editor.slotRowCount(); ++j)
        m_slotList->addTopLevelItem(rowItem(m_editor.slotRow(j)));
    // The new screen may have fewer rows: if row 5 was chosen and only four rows exist now,
    // nothing is selected.
    if (keptSlot >= 0 && keptSlot < m_slotList->topLevelItemCount())
        m_slotList->setCurrentItem(m_slotList->topLevelItem(keptSlot));
}

void CDisplayEditorDlg::addScreen()
{
    if (!m_editor.addScreen())
        return;
    refillTabs();
    showScreen();
}

void CDisplayEditorDlg::deleteScreen()
{
    // Asked first, so that the user is not made to confirm a deletion that cannot happen.
    if (!m_editor.canDeleteScreen())
        return;
    if (!m_prompts.ask(this, windowTitle(), QStringLiteral("Удалить экран ?"), QMessageBox::Critical))
        return;
    m_editor.deleteScreen();
    refillTabs();
    showScreen();
}

void CDisplayEditorDlg::putChannel()
{
    // The slot list is rebuilt only if m_editor reports that it took the channel; either index may
    // be -1.
    if (m_editor.putChannel(chosenRow(m_channelList), chosenRow(m_slotList)))
        showScreen();
}

void CDisplayEditorDlg::clearSlot()
{
    if (m_editor.clearSlot(chosenRow(m_slotList)))
        showScreen();
}

void CDisplayEditorDlg::nameChanged(const QString& text)
{
    // m_editor is told of the text even when the bar has no tabs; the index test, -1 for an empty
    // bar, guards just the label.
    if (m_editor.nameTextChanged(text.toStdString()) && m_tabs->currentIndex() >= 0)
        m_tabs->setTabText(m_tabs->currentIndex(), text);
}

void CDisplayEditorDlg::nameCompleted()
{
    if (m_editor.nameEntryCompleted(m_name->text().toStdString()) && m_tabs->currentIndex() >= 0)
        m_tabs->setTabText(m_tabs->currentIndex(), m_name->text());
    // Enter takes the focus out of the name field. The tab bar can receive it because of its
    // StrongFocus policy.
    m_tabs->setFocus(Qt::OtherFocusReason);
}

bool CDisplayEditorDlg::save()
{
    // An empty string means success. On an error the message is shown and false keeps both callers
    // from closing the dialog.
    const std::string error = m_editor.save(m_displayPath);
    if (error.empty())
        return true;
    m_prompts.tell(this, windowTitle(), qs(error), QMessageBox::Warning);
    return false;
}

void CDisplayEditorDlg::saveAndClose()
{
    // accept() leaves without passing through reject, so no question follows a save that has just
    // succeeded.
    if (save())
        accept();
}

void CDisplayEditorDlg::reject()
{
    // Escape and the window's close button both end up here. No closes without saving, Yes closes
    // only if the save succeeds, and after a failed save the dialog stays open with the edits
    // still in it.
    if (m_prompts.ask(this, windowTitle(), QStringLiteral("Сохранить  ?"), QMessageBox::Question)
        && !save())
        return;
    QDialog::reject();
}

} // namespace vistrel
