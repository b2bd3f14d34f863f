// The trend settings dialog: colours and line styles of trends and archive
// graphs, the archive period and the spans shown by the trend and graph pages.
// It changes nothing in the running program: it reads the values from the
// settings when it opens and writes them back only when "OK" is pressed.
#pragma once

#include <QColor>
#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <string>

class QComboBox;
class QPushButton;
class QSpinBox;

namespace platform {
class Settings;
}

namespace trends {

// An OLE colour 0x00BBGGRR, kept as the signed 32-bit value stored as "%d" text.
using OleColour = std::int32_t;

OleColour oleFromColor(const QColor& c);
QColor colorFromOle(OleColour c);

// Text to long the way the stored colours are read: leading blanks, a sign and
// digits; whatever follows is ignored; no digits at all gives 0.
OleColour colourFromText(const std::string& text);

inline constexpr int kCurves = 8;
inline constexpr int kLineStyles = 5; // SOLID, DASH, DOT, DASH DOT, DASH DOT DOT

// The settings value that the line style list in the group of parameter n
// (1 … 8) is loaded from and saved to: not "Line<n>Type" for parameters 2 to 7.
std::string lineTypeValueOfGroup(int n);

// What the dialog edits, as it stands in the settings.
struct TrendSettingsValues {
    OleColour cursor = 0;
    OleColour background = 0;
    OleColour grid = 0;
    std::array<OleColour, kCurves> lines{};  // "Line1" … "Line8"
    int gridType = 0;
    std::array<int, kCurves> lineTypes{};    // "Line1Type" … "Line8Type"
    int tPeriod = 1;
    int trendRange = 1;                      // minutes
    int graphRange = 1;                      // hours
};

// The default colours of the "Defaults" button, in the order grid, cursor,
// background, curve 1 … 8.
struct TrendDefaultColours {
    OleColour grid = 6579200;
    OleColour cursor = 12632256;
    OleColour background = 13056;
    std::array<OleColour, kCurves> lines{4259584, 16777215, 16744448, 16776960, 33023, 65535, 128, 255};
};

class CTrendSettingsDialog final : public QDialog {
    Q_OBJECT
public:
    // Asks the user for a colour, starting from initial; an invalid colour
    // means the user cancelled.
    using ColourChooser = std::function<QColor(const QColor& initial, QWidget* parent)>;

    explicit CTrendSettingsDialog(platform::Settings& settings, QWidget* parent = nullptr);

    // Replaces the system colour dialog (tests).
    void setColourChooser(ColourChooser chooser) { m_chooser = std::move(chooser); }

    // The values as the dialog shows them now.
    TrendSettingsValues values() const;

    // "Defaults": the default colours and both spans 1; the trend period and
    // the line styles stay as they are. Nothing is written.
    void fillDefaults();
    // "OK": writes every value and closes the dialog.
    void save();

private:
    struct ColourButton {
        QPushButton* button = nullptr;
        OleColour colour = 0;
    };

    void load();
    QPushButton* makeColourButton(ColourButton& slot, const QString& name);
    void setColour(ColourButton& slot, OleColour colour);
    void chooseColour(ColourButton& slot);
    QComboBox* makeStyleList(const QString& name);

    platform::Settings& m_settings;
    ColourChooser m_chooser;
    ColourButton m_cursor;
    ColourButton m_background;
    ColourButton m_grid;
    std::array<ColourButton, kCurves> m_lines;
    QComboBox* m_gridType = nullptr;
    std::array<QComboBox*, kCurves> m_groupTypes{}; // the list in the group of parameter n + 1
    QSpinBox* m_tPeriod = nullptr;
    QSpinBox* m_trendRange = nullptr;
    QSpinBox* m_graphRange = nullptr;
};

} // namespace trends
