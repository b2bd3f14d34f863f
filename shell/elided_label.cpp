/*
 * Keeps the full text apart from the text QLabel shows, and cuts it anew whenever the text or the
 * width changes.
 */
#include "shell/elided_label.h"

#include <QFontMetrics>

namespace shell {

void ElidedLabel::setFullText(const QString& text)
{
    if (text == m_full)
        return;
    m_full = text;
    // The preferred width is measured from the full text, so the layout must be told before the
    // text is cut to the present width.
    updateGeometry();
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // As narrow as "…" alone: the window decides the width.
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right(),
        QLabel::minimumSizeHint().height()};
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins m = contentsMargins();
    return {fontMetrics().horizontalAdvance(m_full) + m.left() + m.right(), QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    setText(fontMetrics().elidedText(m_full, Qt::ElideRight, contentsRect().width()));
}

} // namespace shell
