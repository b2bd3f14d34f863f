/*
 * Builds the set-point form in the constructor and settles the hand-over in accept(), which the OK
 * button reaches. The typed text goes through checkSetpoint and, if it gives a value, on to the
 * submit callback. A refusal from either lands in one branch that shows the text and leaves the
 * dialog open. A taken value is kept for acceptedValue() before the dialog closes.
 */
#include "indicators/setpoint_dialog.h"

#include "core/channel_table.h"
#include "indicators/setpoint_entry.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>

namespace indicators {

SetpointDialog::SetpointDialog(const SetpointChannel& channel, Submit submit, QWidget* parent)
    : QDialog(parent)
    , m_channel(channel)
    , m_submit(std::move(submit))
    , m_edit(new QLineEdit(this))
    , m_message(new QLabel(this))
{
    setWindowTitle(QStringLiteral("Уставка %1").arg(channel.code));
    setMinimumWidth(340);

    // The scale may be given in either order: 100 and 0 still read as a range from 0 to 100, and
    // the prefill test below needs them sorted.
    const double low = std::min(channel.scaleLow, channel.scaleHigh);
    const double high = std::max(channel.scaleLow, channel.scaleHigh);
    auto fixed = [&](double v) { return QString::fromStdString(formatFixed(v, channel.decimals)); };
    const QString unit = channel.unit.isEmpty() ? QString() : QStringLiteral(" ") + channel.unit;

    // The title is rich text, so a "<" in the code or name would be read as markup unless escaped.
    auto* title = new QLabel(QStringLiteral("<b>%1</b> %2").arg(channel.code.toHtmlEscaped(), channel.name.toHtmlEscaped()), this);
    auto* range = new QLabel(QStringLiteral("от %1 до %2%3").arg(fixed(low), fixed(high), unit), this);
    const bool hasValue = !core::isNoValue(channel.value);
    auto* current = new QLabel(hasValue ? fixed(channel.value) + unit : QStringLiteral("нет"), this);

    // Digits, one sign and one separator; the range and decimals are checked
    // on "Записать" so that the operator sees why a value is refused.
    m_edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[+-]?[0-9]*[.,]?[0-9]*")), m_edit));
    // A current value outside the range would only be refused again, so the field then starts
    // empty while the label above still shows it.
    if (hasValue && channel.value >= low && channel.value <= high)
        m_edit->setText(fixed(channel.value));
    m_edit->selectAll();

    m_message->setWordWrap(true);
    m_message->setStyleSheet(QStringLiteral("color: #c0261b;"));
    m_message->hide();

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Диапазон:"), range);
    form->addRow(QStringLiteral("Текущее значение:"), current);
    form->addRow(QStringLiteral("Новое значение:"), m_edit);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Записать"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(buttons, &QDialogButtonBox::accepted, this, &SetpointDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SetpointDialog::reject);
    // textEdited fires on typing, not on setText(), so a refusal vanishes once the operator
    // changes the text.
    connect(m_edit, &QLineEdit::textEdited, m_message, &QLabel::hide);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addLayout(form);
    layout->addWidget(m_message);
    layout->addWidget(buttons);
}

QString SetpointDialog::message() const
{
    // isHidden() reflects the label's own hide and show; isVisible() would also be false while the
    // dialog itself is not on screen.
    return m_message->isHidden() ? QString() : m_message->text();
}

void SetpointDialog::accept()
{
    const SetpointEntry entry =
        checkSetpoint(m_edit->text().toStdString(), m_channel.scaleLow, m_channel.scaleHigh, m_channel.decimals);
    std::string refusal = entry.error;
    // Without a callback a valid number is refused too, so the dialog cannot report a value that
    // nobody received.
    if (entry.value && m_submit)
        refusal = m_submit(*entry.value);
    else if (entry.value)
        refusal = "Запись уставки недоступна.";
    if (!refusal.empty()) {
        m_message->setText(QString::fromStdString(refusal));
        m_message->show();
        // A wrapped message takes the height it needs at the dialog's width;
        // the dialog grows by that, so that the field keeps its own height.
        layout()->activate();
        const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                         : layout()->totalSizeHint().height();
        setMinimumHeight(needed);
        if (height() < needed)
            resize(width(), needed);
        m_edit->setFocus();
        m_edit->selectAll();
        return;
    }
    // Stored first, because QDialog::accept() emits signals whose handlers may already ask for
    // acceptedValue().
    m_accepted = entry.value;
    QDialog::accept();
}

} // namespace indicators
