// CDynaPlot: the trend plot of the trend pages and the archive graph pages.
// Curves over a time axis in automation dates (days since 30 December 1899,
// local time), a vertical cursor that the user moves with the mouse and the
// arrow keys, key bindings, and a tick timer that drives the live pages.
// The user explores the time axis with the mouse: the wheel zooms around the
// pointer, a drag pans (without moving the cursor), a click places the
// cursor, hovering shows every visible line's value at the
// pointer; a legend names the lines and the selected curve gets its
// engineering scale on a value axis at the right.
// Every setter only queues a repaint, so that any number of changes made in
// one pass of the event loop costs one replot; the points of the lines are
// thinned to what the pixels can show just before it.
#pragma once

#include <QColor>
#include <QHash>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <vector>

#ifndef QCUSTOMPLOT_USE_LIBRARY
#define QCUSTOMPLOT_USE_LIBRARY
#endif
#include <qcustomplot.h>

namespace trends {

// An OLE colour 0x00BBGGRR as a QColor.
QColor colourFromOle(std::int32_t ole);

// The width in device pixels of a plot line on a screen of that device pixel
// ratio and logical dots per inch: one pixel at 96 dpi, as thick to the eye on
// a dense screen (two at 192 dpi or a ratio of 2), never below one.
int linePixels(double devicePixelRatio, double logicalDpi);

// The key code (virtual-key numbering) of a Qt key event; 0 when it has none.
int virtualKeyCode(const QKeyEvent& event);

class CDynaPlot : public QCustomPlot {
    Q_OBJECT
public:
    // Elements whose style and colour can be set: the grid lines of the time
    // axis and of the value axis (major and minor) and the cursor.
    enum Element { TimeGrid = 0, TimeSubGrid = 1, ValueGrid = 2, ValueSubGrid = 3, CursorElement = 6 };
    // Cursor styles: 0 none, 1 horizontal line, 2 cross, 3 vertical line.
    enum CursorStyle { NoCursor = 0, HorizontalCursor = 1, CrossCursor = 2, VerticalCursor = 3 };
    // Line modes: 0 a curve through the points, 2 a discrete signal drawn as
    // steps between its base level (off) and base + 1 (on).
    enum LineMode { CurveMode = 0, DiscreteMode = 2 };

    explicit CDynaPlot(QWidget* parent = nullptr);

    // Colours and styles.
    void setBackgroundColour(std::int32_t ole);
    void setElementColour(int element, std::int32_t ole);
    // 0 solid, 1 dash, 2 dot, 3 dash-dot, 4 dash-dot-dot.
    void setElementStyle(int element, int style);
    QColor elementColour(int element) const;

    // Cursor.
    void setCursorStyle(int style);
    // When on, the cursor snaps to the nearest point of the first visible line.
    void setCursorSnap(bool on);
    // When off, neither the mouse nor the keys move the cursor.
    void setCursorEnabled(bool on);
    double cursorPosition() const { return m_cursorX; }
    double cursorValue() const { return m_cursorY; }
    // Moves the cursor and reports it like a move by the user.
    void moveCursor(double x, double y);

    // Time axis, automation dates. The window is kept as set; the axis shows
    // it in order.
    double timeStart() const;
    double timeEnd() const;
    void setTimeStart(double ole);
    void setTimeEnd(double ole);
    void setTimeWindow(double start, double end);

    // Value axis.
    double valueMin() const;
    double valueMax() const;
    void setValueMin(double v);
    void setValueMax(double v);
    // A text on the value axis at the value `at` (it replaces the numbers).
    void addValueLabel(const QString& text, double at);

    // Binds a key (message 256, key down) to an action: 0 disables the key,
    // 12 moves the window back and 14 forward by half its width. Keys without
    // a binding are reported as they are; the arrows also move the cursor.
    void bindKey(int message, int keyCode, int action);
    int keyAction(int keyCode) const { return m_keyActions.value(keyCode, -1); }

    // Lines. Point i of a line is (x0 + i·dx, data[i]), 0 ≤ i < n. Lines are
    // numbered in the order they were added, from 0.
    int addLine(const QString& name, double x0, double dx, const double* data, int n);
    void replacePoints(int line, double x0, double dx, const double* data, int n);
    // The same without a copy: the line shares the n entries at data, which
    // nobody may change while the line holds them.
    void replacePoints(int line, double x0, double dx, std::shared_ptr<const double> data, int n);
    int lineCount() const { return static_cast<int>(m_lines.size()); }
    int pointCount(int line) const;
    void setLineStyle(int line, int style);
    void setLineColour(int line, std::int32_t ole);
    QColor lineColour(int line) const;
    bool lineVisible(int line) const;
    void setLineVisible(int line, bool visible);
    QString lineName(int line) const;
    void setLineMode(int line, int mode);
    void setLineBase(int line, double base);
    // The value drawn for point i (after the discrete mapping); NaN outside.
    double drawnValue(int line, int i) const;

    // What a line stands for, for the hover read-out, the legend and the
    // value axis on the right: a curve's entries are percent of scaleLow …
    // scaleHigh; a discrete line's are on (not 0) or off.
    struct LineInfo {
        QString fullName;
        QString unit;
        double scaleLow = 0;
        double scaleHigh = 100;
        int decimals = 0;
    };
    void setLineInfo(int line, const LineInfo& info);

    // The time axis as the mouse moves it: a factor below 1 zooms in; the
    // time at aroundX keeps its place. Both report viewChanged().
    void zoomTime(double aroundX, double factor);
    void panTime(double days);

    // The read-out at time x: the time, then for every visible line its name,
    // value in engineering units (On or OFF on a discrete line, a dash for no
    // value) and unit, one line each. Hovering shows it beside the pointer.
    QString readOutAt(double x) const;
    // The read-out shown now; empty while the pointer is not over the lines.
    QString hoverText() const;

    // The selected line is drawn thicker, and a selected curve's engineering
    // scale is shown on the value axis at the right (the percent axis stays
    // on the left). -1 selects none.
    void selectLine(int line);
    int selectedLine() const { return m_selected; }

    // A legend in the plot's upper right corner: each line's name, full name and unit.
    void setLegendShown(bool on);

    // Tick timer.
    void setTickInterval(int ms);
    void setTicking(bool on);
    bool ticking() const { return m_tick.isActive(); }

    // Replots now, for callers that measure or grab the picture.
    void replotNow();

signals:
    // The cursor moved (by the user or by moveCursor); x is its time.
    void cursorMoved(double x, double y);
    void ticked();
    // A left click that did not drag; the cursor moved to it first.
    void clicked();
    void doubleClicked();
    void keyPressed(int keyCode);
    // The user zoomed or panned the time axis.
    void viewChanged();

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    // The entries of a line: count of them from first on, in a buffer that
    // nobody changes while a line holds it.
    struct Entries {
        std::shared_ptr<const double> first;
        std::size_t count = 0;
        std::size_t size() const { return count; }
        bool empty() const { return count == 0; }
        const double* data() const { return first.get(); }
        double operator[](std::size_t i) const { return first.get()[i]; }
    };
    struct Line {
        QCPGraph* graph = nullptr;
        QString name;
        Entries data;
        // The buffer of entries copied in, reused by the next copy.
        std::shared_ptr<std::vector<double>> copied;
        double x0 = 0;
        double dx = 0;
        int mode = CurveMode;
        double base = 0;
        int style = 0;
        LineInfo info;
        // What the graph holds was made for this range and width, unless dirty.
        bool dirty = true;
        QCPRange shownRange;
        int shownWidth = 0;
        double drawn(std::size_t i) const;
    };

    Line* line(int index);
    const Line* line(int index) const;
    void markPointsChanged(Line& l);
    void preparePoints();
    void fillPoints(Line& l, const QCPRange& range, int width);
    void queueReplot();
    void placeCursor();
    void moveCursorByUser(double x);
    double snapped(double x) const;
    void applyTextColours();
    void updateTimeFormat();
    void applyPen(Line& l);
    // Every line's pen again, for a screen of another density.
    void applyPens();
    void updateRightAxis();
    QSharedPointer<QCPAbstractPaintBuffer> newPaintBuffer() const;
    // The overlay (the hover read-out) in a paint buffer of its own, or in
    // the one of the layers below it.
    void setOverlayBuffered(bool on);
    void showHover(const QPointF& at);
    void hideHover();
    double timeAtPixel(double px) const;

    std::vector<Line> m_lines;
    std::vector<std::int64_t> m_picked;
    QVector<QCPGraphData> m_points;
    QHash<int, int> m_keyActions;
    QTimer m_tick;
    QCPItemStraightLine* m_cursorV = nullptr;
    QCPItemStraightLine* m_cursorH = nullptr;
    QSharedPointer<QCPAxisTickerDateTime> m_timeTicker;
    QSharedPointer<QCPAxisTickerText> m_valueLabels;
    QColor m_background;
    QColor m_elementColours[7];
    int m_cursorStyle = VerticalCursor;
    bool m_cursorSnap = false;
    bool m_cursorEnabled = true;
    double m_timeStart = 0;
    double m_timeEnd = 0;
    double m_cursorX = 0;
    double m_cursorY = 0;
    int m_selected = -1;
    QCPItemText* m_hover = nullptr;
    // A left-button press: where, and the window then; a drag pans from it.
    QPointF m_pressAt;
    double m_pressStart = 0;
    double m_pressEnd = 0;
    bool m_pressed = false;
    bool m_panning = false;
};

} // namespace trends
