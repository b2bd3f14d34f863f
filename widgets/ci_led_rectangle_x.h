// A rectangular LED lamp: lit or dark, in the colour of its lit state.
#pragma once

#include <QColor>
#include <QWidget>

namespace indicators {

class CiLedRectangleX : public QWidget {
    Q_OBJECT
public:
    explicit CiLedRectangleX(QWidget* parent = nullptr);

    // Lit (true) or dark; reading gives the state last set.
    void setLit(bool lit);
    bool isLit() const { return m_lit; }

    // Colour of the lit lamp; the dark lamp shows a dim shade of it.
    void setLitColour(const QColor& colour);
    QColor litColour() const { return m_colour; }

    // A short legend printed on the lens (for example an arrow), part of
    // the lamp's appearance.
    void setLegend(const QString& legend);

    QSize sizeHint() const override { return {34, 11}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_lit = false;
    QColor m_colour;
    QString m_legend;
};

} // namespace indicators
