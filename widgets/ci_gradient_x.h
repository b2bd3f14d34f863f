// The shaded background of an indicator block: a vertical gradient with a
// raised edge. It shows nothing driven by the program.
#pragma once

#include <QWidget>

namespace indicators {

class CiGradientX : public QWidget {
    Q_OBJECT
public:
    explicit CiGradientX(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace indicators
