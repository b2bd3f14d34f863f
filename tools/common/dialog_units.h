// Dialog units: a quarter of the average character width across, an eighth of
// the character height down, so that a dialog laid out in them keeps its
// proportions with any font.
#pragma once

#include <QFontMetrics>
#include <QRect>
#include <QWidget>

#include <cmath>

namespace tools {

class DialogUnits {
public:
    explicit DialogUnits(const QWidget* w)
    {
        const QFontMetrics fm(w->font());
        // The average width of the Latin letters, as the classic base unit takes it.
        const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        m_x = fm.horizontalAdvance(letters) / 52.0 / 4.0;
        m_y = fm.height() / 8.0;
    }

    int x(double units) const { return static_cast<int>(std::lround(units * m_x)); }
    int y(double units) const { return static_cast<int>(std::lround(units * m_y)); }
    QRect rect(double left, double top, double width, double height) const
    {
        return QRect(x(left), y(top), x(width), y(height));
    }
    QSize size(double width, double height) const { return QSize(x(width), y(height)); }

private:
    double m_x = 1.5;
    double m_y = 1.625;
};

} // namespace tools
