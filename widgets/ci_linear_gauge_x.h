// A linear gauge along an LED bar: a scale from its lower to its upper end
// with an upper and a lower limit marker.
//
// Two looks, chosen when the gauge is made: Scale draws a tick line with
// labelled ticks (labels with the set number of decimals) and marks the
// band beyond the limits on it; Band is a narrow strip coloured beyond the
// limits, for the alarm band beside a bar.
#pragma once

#include <QColor>
#include <QWidget>

#include <vector>

namespace indicators {

class CiLinearGaugeX : public QWidget {
    Q_OBJECT
public:
    enum class Look { Scale, Band };

    CiLinearGaugeX(Qt::Orientation orientation, Look look, const QColor& markerColour, QWidget* parent = nullptr);

    // Digits after the decimal point of the tick labels.
    void setDecimals(int decimals);
    int decimals() const { return m_decimals; }
    void setUpperLimit(double v);
    double upperLimit() const { return m_upperLimit; }
    void setLowerLimit(double v);
    double lowerLimit() const { return m_lowerLimit; }
    void setScaleHigh(double v);
    double scaleHigh() const { return m_high; }
    void setScaleLow(double v);
    double scaleLow() const { return m_low; }

    // Placement inside the widget, set by the page that lines the gauge up
    // with its bar: the scale runs from `start` pixels after the widget's
    // low end (bottom or left) to `end` pixels before its high end, and the
    // tick line of the Scale look lies `tickLine` pixels across the widget
    // (from its left edge, or its top edge for a horizontal gauge).
    void setPlacement(qreal start, qreal end, qreal tickLine);

    // The stretches of the scale that lie beyond the limits, as values: from
    // the upper limit up to the scale's largest value, and from its smallest
    // value up to the lower limit, each clipped to the scale (an empty
    // stretch has from == to). A scale whose lower end is the larger value
    // does not turn them round.
    struct Stretch {
        double from = 0;
        double to = 0;
    };
    Stretch beyondUpperLimit() const;
    Stretch beyondLowerLimit() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // The labelled tick values of the current scale, size and font.
    std::vector<double> majorTicks() const;
    qreal along(double v) const; // pixel position of v along the gauge
    qreal length() const;
    void paintScale(QPainter& p);
    void paintBand(QPainter& p);
    void change(double& field, double v);

    Qt::Orientation m_orientation;
    Look m_look;
    QColor m_marker;
    int m_decimals = 0;
    double m_upperLimit = 0;
    double m_lowerLimit = 0;
    double m_high = 100;
    double m_low = 0;
    qreal m_start = 0;
    qreal m_end = 0;
    qreal m_tickLine = 0;
};

} // namespace indicators
