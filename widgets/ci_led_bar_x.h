// An LED bar: a row of segments lit from the lower end of the scale up to
// the bar position, in the bar colour. Vertical bars grow upwards,
// horizontal ones to the right.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QWidget>

namespace indicators {

class CiLedBarX : public QWidget {
    Q_OBJECT
public:
    explicit CiLedBarX(Qt::Orientation orientation, QWidget* parent = nullptr);

    void setBarColour(const QColor& colour);
    QColor barColour() const { return m_colour; }
    // The value the bar shows, on the scale from scaleLow() to scaleHigh().
    void setPosition(double value);
    double position() const { return m_position; }
    void setScaleHigh(double high);
    double scaleHigh() const { return m_high; }
    void setScaleLow(double low);
    double scaleLow() const { return m_low; }

    Qt::Orientation orientation() const { return m_orientation; }
    // Where the segments lie inside the widget: the scale's two ends are the
    // ends of this rectangle along the bar.
    QRectF trackRect() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    int segmentCount() const;
    // Segments lit for the current position and size.
    int litSegments() const;
    void refreshLit();
    QPixmap drawSegments(bool lit) const;

    Qt::Orientation m_orientation;
    QColor m_colour;
    double m_position = 0;
    double m_high = 100;
    double m_low = 0;
    int m_lit = 0; // segments lit at the last repaint request
    QPixmap m_litPicture;
    QPixmap m_darkPicture;
};

} // namespace indicators
