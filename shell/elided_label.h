// A one-line label that shows as much of its text as its width allows and
// ends it with "…" when cut, so that a long status never widens its window.
#pragma once

#include <QLabel>

namespace shell {

class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    // The whole text; text() is what is shown of it.
    void setFullText(const QString& text);
    const QString& fullText() const { return m_full; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_full;
};

} // namespace shell
