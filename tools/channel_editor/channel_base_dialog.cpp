/*
 * Shows the channel base as an editable grid and keeps the grid and the model behind it in step,
 * row for row. The constructor loads the file and fills the cells; later a cell editor writes its
 * text into the cell, the change signal reaches cellChanged, and the model takes or refuses the
 * text. m_filling marks the changes the dialog makes itself, and m_modified decides whether
 * closing asks a question. Apart from this, show, move, resize and timer events lead to
 * fitToScreen, which asks ScreenPlacement whether the window has to be placed again.
 */
#include "tools/channel_editor/channel_base_dialog.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace kanavel {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// Editors of the grid's cells: number cells within their range, the drop-down
// lists with their items, a line edit for text. The check box needs none.
class CellDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override
    {
        const ColumnInfo& c = columnInfo(index.column());
        switch (c.kind) {
        case CellKind::Integer: {
            auto* e = new QSpinBox(parent);
            e->setRange(c.minimum, c.maximum);
            // The C locale keeps the point as decimal sign whatever the system's language;
            // setEditorData and setModelData convert with the same locale.
            e->setLocale(QLocale::c());
            return e;
        }
        case CellKind::Number: {
            auto* e = new QDoubleSpinBox(parent);
            e->setRange(c.minimum, c.maximum);
            e->setDecimals(3);
            e->setLocale(QLocale::c());
            return e;
        }
        case CellKind::List: {
            auto* e = new QComboBox(parent);
            for (const std::string& item : c.items)
                e->addItem(qs(item));
            return e;
        }
        case CellKind::Check:
            return nullptr;
        case CellKind::Text:
            break;
        }
        return QStyledItemDelegate::createEditor(parent, option, index);
    }

    // Text that is no number, an empty cell included, converts to 0, which the spin box then holds
    // within its range. An integer cell drops the fraction, so "7.9" opens as 7. A list cell whose
    // text is not among the items opens on the first one, because findText gives -1 there.
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        const QString text = index.data(Qt::EditRole).toString();
        if (auto* e = qobject_cast<QSpinBox*>(editor))
            e->setValue(static_cast<int>(std::trunc(QLocale::c().toDouble(text))));
        else if (auto* d = qobject_cast<QDoubleSpinBox*>(editor))
            d->setValue(QLocale::c().toDouble(text));
        else if (auto* b = qobject_cast<QComboBox*>(editor))
            b->setCurrentIndex(std::max(0, b->findText(text)));
        else
            QStyledItemDelegate::setEditorData(editor, index);
    }

    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override
    {
        if (auto* e = qobject_cast<QSpinBox*>(editor)) {
            // Takes over what was typed but not yet committed by the spin box; without it value()
            // could still be the number from before the typing.
            e->interpretText();
            model->setData(index, QString::number(e->value()), Qt::EditRole);
        } else if (auto* d = qobject_cast<QDoubleSpinBox*>(editor)) {
            d->interpretText();
            // Setting the data makes the table emit itemChanged, so the text goes on to
            // cellChanged, which may replace it by the model's own form.
            model->setData(index, QLocale::c().toString(d->value(), 'f', 3), Qt::EditRole);
        } else if (auto* b = qobject_cast<QComboBox*>(editor)) {
            model->setData(index, b->currentText(), Qt::EditRole);
        } else {
            QStyledItemDelegate::setModelData(editor, model, index);
        }
    }
};

} // namespace

// Shrinks first and moves second. With 1280x800 available and a frame of 4, 30, 4, 4 the room is
// 1272x766 at (4, 30); a wanted 900x600 at (600, 500) keeps its size and moves to left 1276 - 900
// = 376 and top 796 - 600 = 196.
QRect fitOnScreen(const QRect& wanted, const QRect& available, const QMargins& frame)
{
    const QRect room = available.marginsRemoved(frame);
    // The size must be bounded before the clamps below: a rectangle larger than the room would
    // give std::clamp an upper limit under its lower one, which is undefined.
    QRect r(wanted.topLeft(), wanted.size().boundedTo(room.size()));
    // QRect::right() is left + width - 1, hence the + 1 here and for bottom() below.
    r.moveLeft(std::clamp(r.left(), room.left(), room.right() + 1 - r.width()));
    r.moveTop(std::clamp(r.top(), room.top(), room.bottom() + 1 - r.height()));
    return r;
}

CChBase::CChBase(QWidget* parent, tools::Prompts prompts, std::string path)
    : QDialog(parent), m_prompts(std::move(prompts)), m_path(std::move(path))
{
    setWindowTitle(QStringLiteral("База каналов"));

    m_grid = new QTableWidget(this);
    m_grid->setColumnCount(kColumnCount);
    // The table does not take ownership of its delegate; the parent given here deletes it.
    m_grid->setItemDelegate(new CellDelegate(m_grid));
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    QStringList headers;
    // Header lines are parted by a carriage return in columnInfo; as newlines they break in the
    // header view, and the width loop below splits at them.
    for (int c = 0; c < kColumnCount; ++c)
        headers << qs(columnInfo(c).header).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m_grid->setHorizontalHeaderLabels(headers);
    // The widths are screen pixels; a column is never narrower than the
    // longest line of its header in the screen's font.
    const QFontMetrics headerMetrics(m_grid->horizontalHeader()->font());
    for (int c = 0; c < kColumnCount; ++c) {
        int headerWidth = 0;
        for (const QString& part : headers[c].split(QLatin1Char('\n')))
            headerWidth = std::max(headerWidth, headerMetrics.horizontalAdvance(part.trimmed()));
        m_grid->setColumnWidth(c, std::max(columnInfo(c).width,
                                           headerWidth + 14));
    }

    m_add = new QPushButton(QStringLiteral("+"), this);
    m_delete = new QPushButton(QStringLiteral("-"), this);
    m_save = new QPushButton(QStringLiteral("SAVE"), this);
    QFont big = m_add->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.4);
    m_add->setFont(big);
    m_delete->setFont(big);
    m_add->setFixedSize(40, 34);
    m_delete->setFixedSize(40, 34);
    m_save->setFixedSize(qMax(48, m_save->sizeHint().width()), 42);
    // Enter in the grid must press none of them (a dialog would make the first
    // one its default button).
    for (QPushButton* b : {m_add, m_delete, m_save})
        b->setAutoDefault(false);
    m_add->setToolTip(QStringLiteral("Добавить канал в конец базы"));
    m_delete->setToolTip(QStringLiteral("Удалить текущий канал"));
    m_save->setToolTip(QStringLiteral("Записать базу каналов и закрыть"));

    auto* buttons = new QVBoxLayout;
    // The two stretches share the spare height 172 to 200, which keeps SAVE at the bottom, away
    // from "+" and "-".
    buttons->addStretch(172);
    buttons->addWidget(m_add);
    buttons->addWidget(m_delete);
    buttons->addStretch(200);
    buttons->addWidget(m_save);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 6, 6);
    layout->addWidget(m_grid, 1);
    layout->addLayout(buttons);

    resize(1040, 720);

    // The error is kept until the grid is filled and the signals are connected, so the message
    // comes over a finished dialog that can be used after it.
    const std::string error = m_model.load(m_path);
    m_filling = true;
    m_grid->setRowCount(m_model.rowCount());
    for (int r = 0; r < m_model.rowCount(); ++r)
        fillRow(r);
    numberRows();
    m_filling = false;

    connect(m_add, &QPushButton::clicked, this, &CChBase::addRow);
    connect(m_delete, &QPushButton::clicked, this, &CChBase::deleteRow);
    connect(m_save, &QPushButton::clicked, this, &CChBase::save);
    connect(m_grid, &QTableWidget::itemChanged, this, &CChBase::cellChanged);

    if (!error.empty())
        m_prompts.tell(this, windowTitle(),
                       qs(error) + QStringLiteral("\nСписок каналов пуст; \"SAVE\" создаст файл заново."),
                       QMessageBox::Warning);
}

// Forgetting the frame makes the next place() act even if the frame is the same as before.
void ScreenPlacement::setWanted(const QRect& wanted)
{
    m_wanted = wanted;
    m_placedFor.reset();
}

// An empty m_placedFor equals no frame, not even one of zero margins, so the first call after
// setWanted gets past the check. The position is worked out from m_wanted, not from the current
// rectangle, so a dialog shrunk for one frame can grow again for a thinner one; current serves
// only while no valid rectangle was wanted.
std::optional<QRect> ScreenPlacement::place(const QRect& current, const QRect& available,
                                            const QMargins& frame)
{
    if (m_placedFor == frame)
        return std::nullopt;
    // Recorded before the geometry is compared or set: the events that setGeometry causes come
    // back here and must find the frame already dealt with.
    m_placedFor = frame;
    const QRect fitted = fitOnScreen(m_wanted.isValid() ? m_wanted : current, available, frame);
    if (fitted == current)
        return std::nullopt;
    return fitted;
}

void CChBase::coverWithin(const QRect& wanted)
{
    m_placement.setWanted(wanted);
    fitToScreen();
}

// Does nothing if the dialog has no screen. Before the native window exists windowHandle() is
// null, and the dialog's own frame counts as zero.
void CChBase::fitToScreen()
{
    const QScreen* s = screen();
    if (!s)
        return;
    // Until the window manager has framed the dialog the owner's frame stands
    // in for its own (the same decoration, as a rule).
    const QMargins own = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    QMargins frame = own;
    if (frame.isNull() && parentWidget() && parentWidget()->windowHandle())
        frame = parentWidget()->windowHandle()->frameMargins();
    if (const std::optional<QRect> r = m_placement.place(geometry(), s->availableGeometry(), frame))
        setGeometry(*r);
    if (!own.isNull() && m_frameWatch)
        m_frameWatch->stop();
}

// Events that come before the dialog is visible place nothing here; coverWithin and showEvent
// cover that time. The setGeometry in fitToScreen sends such events itself, and the nested call
// ends because the frame is already recorded.
bool CChBase::event(QEvent* event)
{
    const bool done = QDialog::event(event);
    // Framing the window is a move or a resize of it as a rule; the frame is
    // known from then on.
    if (isVisible() && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        fitToScreen();
    return done;
}

void CChBase::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    fitToScreen();
    // A window manager may frame the window without moving its client area,
    // which tells the dialog nothing: it looks for its frame a little while
    // (two seconds at most; without a window manager it never gets one).
    if (!m_frameWatch) {
        m_frameWatch = new QTimer(this);
        m_frameWatch->setInterval(50);
        connect(m_frameWatch, &QTimer::timeout, this, [this] {
            // 40 ticks of 50 ms make the two seconds; the last tick still looks for the frame
            // once.
            if (++m_frameChecks >= 40)
                m_frameWatch->stop();
            fitToScreen();
        });
    }
    // The timer is made once, but each showing gets its full count again.
    m_frameChecks = 0;
    m_frameWatch->start();
}

// A successful save() closes through accept(), and a failed one must leave the dialog open, so
// QDialog::reject() follows in neither case.
void CChBase::reject()
{
    if (m_modified) {
        if (m_prompts.ask(this, windowTitle(), QStringLiteral("Сохранить  ?"), QMessageBox::Question)) {
            save();
            return;
        }
    }
    QDialog::reject();
}

// Relabels all rows, since a deletion shifts the index of each row below it.
void CChBase::numberRows()
{
    // Row r is channel index r, counted from 0 as everywhere in the station.
    QStringList labels;
    for (int r = 0; r < m_grid->rowCount(); ++r)
        labels << QString::number(r);
    m_grid->setVerticalHeaderLabels(labels);
}

// Restores the flag it found instead of clearing it, because the constructor and addRow call it in
// the middle of their own filling.
void CChBase::fillRow(int row)
{
    const bool wasFilling = m_filling;
    m_filling = true;
    for (int c = 0; c < kColumnCount; ++c) {
        auto* item = new QTableWidgetItem;
        const ColumnInfo& info = columnInfo(c);
        if (info.kind == CellKind::Check) {
            // The caption cannot be edited, only the tick changed, so cellChanged can treat a
            // change in this column as a tick.
            item->setFlags((item->flags() | Qt::ItemIsUserCheckable) & ~Qt::ItemIsEditable);
            item->setText(QString::fromUtf8(kCheckCaption));
            item->setCheckState(m_model.archived(row) ? Qt::Checked : Qt::Unchecked);
        } else {
            item->setText(qs(m_model.cellText(row, c)));
            if (info.kind == CellKind::Integer || info.kind == CellKind::Number)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        }
        m_grid->setItem(row, c, item);
    }
    m_filling = wasFilling;
}

void CChBase::addRow()
{
    // The model grows first, as fillRow reads the new row's texts from it.
    m_model.addRow();
    m_modified = true;
    const int row = m_model.rowCount() - 1;
    m_filling = true;
    m_grid->setRowCount(m_model.rowCount());
    fillRow(row);
    numberRows();
    m_filling = false;
    m_grid->setCurrentCell(row, kCode);
    m_grid->scrollToItem(m_grid->item(row, kCode));
}

void CChBase::deleteRow()
{
    // currentRow() is -1 when no cell is current; then nothing is asked.
    const int row = m_grid->currentRow();
    if (row < 0 || row >= m_model.rowCount())
        return;
    if (!m_prompts.ask(this, windowTitle(), QStringLiteral("Удалить ? "), QMessageBox::Question))
        return;
    // Model and grid drop the same index, which keeps row r of one equal to row r of the other.
    m_model.deleteRow(row);
    m_modified = true;
    m_filling = true;
    m_grid->removeRow(row);
    numberRows();
    m_filling = false;
}

// After a failed write m_modified stays set and the dialog stays open, so the edits are kept and
// closing asks again.
void CChBase::save()
{
    const std::string error = m_model.save(m_path);
    if (!error.empty()) {
        m_prompts.tell(this, windowTitle(), qs(error), QMessageBox::Warning);
        return;
    }
    m_modified = false;
    accept();
}

// Passes a user's change of one cell to the model. Only a text the model accepts, or a tick,
// counts as a modification.
void CChBase::cellChanged(QTableWidgetItem* item)
{
    if (m_filling)
        return;
    const int row = item->row();
    const int column = item->column();
    if (columnInfo(column).kind == CellKind::Check) {
        m_model.setArchived(row, item->checkState() == Qt::Checked);
        m_modified = true;
        return;
    }
    const std::string refusal = m_model.setText(row, column, item->text().toStdString());
    if (!refusal.empty())
        m_prompts.tell(this, windowTitle(), qs(refusal), QMessageBox::Warning);
    else
        m_modified = true;
    // The cell shows what the row holds: the text taken, or the old one after a refusal.
    m_filling = true;
    item->setText(qs(m_model.cellText(row, column)));
    m_filling = false;
}

} // namespace kanavel
