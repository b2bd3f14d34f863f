/*
 * Builds the dialog in the constructor, fills it through load(), and passes its state to save() by
 * way of values(). A colour lives in its ColourButton slot as the stored number, and setColour()
 * keeps that number and the button's look in step; styles and spans live in their widgets. Colours
 * and spans travel through the settings as decimal text, the period and the styles as integers.
 * Style values are numbered differently from the groups that show them, so loading and saving both
 * depend on kTypeOfGroup.
 */
#include "trends/trend_settings_dialog.h"

#include "platform/settings.h"

#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <cctype>
#include <cstdlib>

namespace trends {

namespace {

// Group n of the dialog keeps its line style under this value (index n - 1).
constexpr std::array<int, kCurves> kTypeOfGroup{1, 5, 2, 6, 3, 7, 4, 8};

// The position in this list is the number stored for a style, so reordering the entries would
// change the meaning of existing settings.
const char* const kStyleNames[kLineStyles] = {"SOLID", "DASH", "DOT", "DASH DOT", "DASH DOT DOT"};

// Serves both as the settings name of a curve's colour and as the object name of its button.
std::string lineValue(int n) { return "Line" + std::to_string(n); }

// Spans are stored as text like the colours and share their lenient parser: "15 min" gives 15.
int textToInt(const std::string& text) { return static_cast<int>(colourFromText(text)); }

} // namespace

// Red goes into the lowest byte and blue into the third; alpha is dropped. Red 0, green 100, blue
// 100 gives 100 * 256 + 100 * 65536 = 6579200.
OleColour oleFromColor(const QColor& c)
{
    return static_cast<OleColour>(static_cast<std::uint32_t>(c.red())
        | static_cast<std::uint32_t>(c.green()) << 8 | static_cast<std::uint32_t>(c.blue()) << 16);
}

QColor colorFromOle(OleColour c)
{
    // Shifting an unsigned copy keeps the sign bit out of the result. The top byte is ignored, so
    // 0x80000005 comes out as red 5, green 0, blue 0.
    const auto u = static_cast<std::uint32_t>(c);
    return QColor(static_cast<int>(u & 0xFF), static_cast<int>(u >> 8 & 0xFF), static_cast<int>(u >> 16 & 0xFF));
}

OleColour colourFromText(const std::string& text)
{
    std::size_t i = 0;
    // The cast matters: isspace() and isdigit() are undefined for negative char values, which
    // non-ASCII bytes have where char is signed.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    // At most one sign is consumed, so "--5" stops at the second one and gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        v = v * 10 + (text[i] - '0');
        // Clamping after every digit keeps the next multiplication by ten within a long long,
        // however long the digit string is.
        if (v > 0xFFFFFFFFLL)
            v = 0xFFFFFFFFLL; // a long holds no more; keep the low 32 bits meaningful
    }
    if (negative)
        v = -v;
    // Going through an unsigned type wraps modulo 2^32, so "2147483653" and "-2147483643" both end
    // up as 0x80000005.
    return static_cast<OleColour>(static_cast<std::uint32_t>(v));
}

// Styles are numbered down the two columns of the dialog, colours across its rows: the left groups
// 1, 3, 5, 7 use Line1Type to Line4Type, the right groups 2, 4, 6, 8 use Line5Type to Line8Type.
std::string lineTypeValueOfGroup(int n)
{
    if (n < 1 || n > kCurves)
        return {};
    return "Line" + std::to_string(kTypeOfGroup[static_cast<std::size_t>(n - 1)]) + "Type";
}

// Widgets and layouts are created without a parent; Qt gives them to the dialog once their layouts
// are installed under it, so the member pointers own nothing. The settings are held by reference
// and must outlive the dialog.
CTrendSettingsDialog::CTrendSettingsDialog(platform::Settings& settings, QWidget* parent)
    : QDialog(parent)
    , m_settings(settings)
    , m_chooser([](const QColor& initial, QWidget* owner) { return QColorDialog::getColor(initial, owner); })
{
    setWindowTitle(QStringLiteral("Параметры трендов и графиков технологических параметров"));

    auto* colours = new QVBoxLayout;
    auto singleColour = [&](const QString& title, ColourButton& slot, const QString& name) {
        auto* box = new QGroupBox(title);
        auto* row = new QHBoxLayout(box);
        row->addWidget(makeColourButton(slot, name));
        row->addStretch();
        colours->addWidget(box);
    };
    singleColour(QStringLiteral("Курсор"), m_cursor, QStringLiteral("Cursor"));
    singleColour(QStringLiteral("Фон"), m_background, QStringLiteral("Backgrnd"));
    {
        auto* box = new QGroupBox(QStringLiteral("Сетка"));
        auto* row = new QHBoxLayout(box);
        row->addWidget(makeColourButton(m_grid, QStringLiteral("Grid")));
        m_gridType = makeStyleList(QStringLiteral("GridType"));
        row->addWidget(m_gridType, 1);
        colours->addWidget(box);
    }
    colours->addStretch();

    auto* curves = new QGridLayout;
    for (int n = 1; n <= kCurves; ++n) {
        auto* box = new QGroupBox(QStringLiteral("Параметр %1").arg(n));
        auto* row = new QHBoxLayout(box);
        auto& slot = m_lines[static_cast<std::size_t>(n - 1)];
        row->addWidget(makeColourButton(slot, QString::fromStdString(lineValue(n))));
        auto* list = makeStyleList(QStringLiteral("group%1Type").arg(n));
        m_groupTypes[static_cast<std::size_t>(n - 1)] = list;
        row->addWidget(list, 1);
        // Two groups share a row: n = 4 lands in row 1, column 1.
        curves->addWidget(box, (n - 1) / 2, (n - 1) % 2);
    }

    auto spin = [](int low, int high, const QString& name) {
        auto* s = new QSpinBox;
        // QSpinBox clamps setValue() to this range, so a stored TrendRange of 90 is shown as 60,
        // and OK then stores 60.
        s->setRange(low, high);
        s->setObjectName(name);
        return s;
    };
    m_tPeriod = spin(1, 30, QStringLiteral("T_period"));
    m_trendRange = spin(1, 60, QStringLiteral("TrendRange"));
    m_graphRange = spin(1, 24, QStringLiteral("GraphRange"));

    auto* period = new QGroupBox(QStringLiteral("Период архив."));
    {
        auto* row = new QHBoxLayout(period);
        row->addWidget(m_tPeriod);
        row->addWidget(new QLabel(QStringLiteral("сек")));
        row->addStretch();
    }
    auto* spans = new QGroupBox(QStringLiteral("Диапазон отображения"));
    {
        auto* grid = new QGridLayout(spans);
        grid->addWidget(new QLabel(QStringLiteral("для\nтрендов")), 0, 0);
        grid->addWidget(m_trendRange, 0, 1);
        grid->addWidget(new QLabel(QStringLiteral("мин")), 0, 2);
        grid->addWidget(new QLabel(QStringLiteral("для\nграфиков")), 0, 3);
        grid->addWidget(m_graphRange, 0, 4);
        grid->addWidget(new QLabel(QStringLiteral("час")), 0, 5);
        grid->setColumnStretch(6, 1);
    }

    auto* defaults = new QPushButton(QStringLiteral("Defaults"));
    defaults->setObjectName(QStringLiteral("Defaults"));
    // With auto-default off here and on the colour buttons, Enter stays with OK instead of moving
    // to the focused button.
    defaults->setAutoDefault(false);
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("OK"));
    ok->setDefault(true);
    connect(defaults, &QPushButton::clicked, this, &CTrendSettingsDialog::fillDefaults);
    connect(ok, &QPushButton::clicked, this, &CTrendSettingsDialog::save);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(period);
    bottom->addWidget(spans, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(defaults);
    bottom->addLayout(buttons);

    auto* top = new QHBoxLayout;
    top->addLayout(colours);
    top->addLayout(curves, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(bottom);

    // Has to come after all the widgets exist, because load() sets values in them.
    load();
}

// The click handler captures the slot by reference, so the slot must be a member that stays in
// place as long as the dialog lives; a local one would dangle.
QPushButton* CTrendSettingsDialog::makeColourButton(ColourButton& slot, const QString& name)
{
    slot.button = new QPushButton;
    slot.button->setObjectName(name);
    slot.button->setAutoDefault(false);
    slot.button->setMinimumSize(48, 24);
    connect(slot.button, &QPushButton::clicked, this, [this, &slot] { chooseColour(slot); });
    // Needs slot.button to be set already, since setColour() dereferences it.
    setColour(slot, 0);
    return slot.button;
}

QComboBox* CTrendSettingsDialog::makeStyleList(const QString& name)
{
    auto* list = new QComboBox;
    list->setObjectName(name);
    for (const char* style : kStyleNames)
        list->addItem(QString::fromLatin1(style));
    return list;
}

// The slot keeps all 32 bits although the button shows only the low 24, so a stored number with a
// non-zero top byte is saved back unchanged unless another colour replaces it.
void CTrendSettingsDialog::setColour(ColourButton& slot, OleColour colour)
{
    slot.colour = colour;
    slot.button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: 1px solid #606060; }")
                                   .arg(colorFromOle(colour).name()));
}

void CTrendSettingsDialog::chooseColour(ColourButton& slot)
{
    // The colour dialog opens on black, whatever the button shows.
    const QColor chosen = m_chooser(QColor(Qt::black), this);
    if (chosen.isValid())
        setColour(slot, oleFromColor(chosen));
}

void CTrendSettingsDialog::load()
{
    m_tPeriod->setValue(static_cast<int>(m_settings.readInt("T_period", 1)));

    auto colour = [this](const char* name) { return colourFromText(m_settings.readString(name, "")); };
    setColour(m_grid, colour("Grid"));
    setColour(m_background, colour("Backgrnd"));
    setColour(m_cursor, colour("Cursor"));
    for (int n = 1; n <= kCurves; ++n)
        setColour(m_lines[static_cast<std::size_t>(n - 1)], colour(lineValue(n).c_str()));

    // An empty or non-numeric span, or one of 0 and below, is shown as 1.
    auto span = [this](const char* name) { return std::max(1, textToInt(m_settings.readString(name, ""))); };
    m_trendRange->setValue(span("TrendRange"));
    m_graphRange->setValue(span("GraphRange"));

    // A missing style (-1) and a negative one both become 0, which is SOLID.
    auto style = [this](const std::string& name) { return std::max(0, static_cast<int>(m_settings.readInt(name, -1))); };
    // An index past the last entry selects nothing, as a drop-down list does.
    m_gridType->setCurrentIndex(style("GridType"));
    for (int n = 1; n <= kCurves; ++n)
        m_groupTypes[static_cast<std::size_t>(n - 1)]->setCurrentIndex(style(lineTypeValueOfGroup(n)));
}

TrendSettingsValues CTrendSettingsDialog::values() const
{
    TrendSettingsValues v;
    v.cursor = m_cursor.colour;
    v.background = m_background.colour;
    v.grid = m_grid.colour;
    for (std::size_t i = 0; i < kCurves; ++i) {
        v.lines[i] = m_lines[i].colour;
        // lineTypes is ordered by settings name, not by group. For group 2, i = 1 and
        // kTypeOfGroup[1] - 1 = 4, so its style lands in lineTypes[4], which is Line5Type. The
        // table holds each number from 1 to 8 once, so no entry is overwritten or left out.
        v.lineTypes[static_cast<std::size_t>(kTypeOfGroup[i] - 1)] = m_groupTypes[i]->currentIndex();
    }
    v.gridType = m_gridType->currentIndex();
    v.tPeriod = m_tPeriod->value();
    v.trendRange = m_trendRange->value();
    v.graphRange = m_graphRange->value();
    return v;
}

// Changes only slots and spin boxes; save() later picks the defaults up through values() like any
// other edit.
void CTrendSettingsDialog::fillDefaults()
{
    const TrendDefaultColours d;
    setColour(m_grid, d.grid);
    setColour(m_cursor, d.cursor);
    setColour(m_background, d.background);
    for (std::size_t i = 0; i < kCurves; ++i)
        setColour(m_lines[i], d.lines[i]);
    m_trendRange->setValue(1);
    m_graphRange->setValue(1);
}

void CTrendSettingsDialog::save()
{
    const TrendSettingsValues v = values();
    m_settings.writeInt("T_period", v.tPeriod);
    // Written as a signed number, which colourFromText() reads back to the same bits: 0x80000005
    // is stored as "-2147483643".
    auto colour = [this](const std::string& name, OleColour c) { m_settings.writeString(name, std::to_string(c)); };
    colour("Grid", v.grid);
    colour("Backgrnd", v.background);
    colour("Cursor", v.cursor);
    for (int n = 1; n <= kCurves; ++n)
        colour(lineValue(n), v.lines[static_cast<std::size_t>(n - 1)]);
    // text() would include a prefix or suffix; these boxes have neither, so plain digits are
    // stored.
    m_settings.writeString("TrendRange", m_trendRange->text().toStdString());
    m_settings.writeString("GraphRange", m_graphRange->text().toStdString());
    m_settings.writeInt("GridType", v.gridType);
    // The names run straight from 1 to 8 here because values() has already applied the pairing;
    // applying it again would mix the styles up.
    for (int n = 1; n <= kCurves; ++n)
        m_settings.writeInt("Line" + std::to_string(n) + "Type", v.lineTypes[static_cast<std::size_t>(n - 1)]);
    accept();
}

} // namespace trends
