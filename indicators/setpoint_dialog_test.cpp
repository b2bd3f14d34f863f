/*
 * Drives the dialog without user input: a test sets the field's text, calls accept() directly and
 * then looks at the result code, the message and what reached the submit callback. The callbacks
 * are lambdas that either record the value and return an empty text, which means taken, or return
 * a fixed refusal.
 */
#include "indicators/setpoint_dialog.h"

#include <QApplication>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <vector>

namespace indicators {
namespace {

// A channel of 0 to 250 with one decimal that now holds 100; tests change the copy they get where
// they need another range.
SetpointChannel channel()
{
    SetpointChannel c;
    c.code = "SP1";
    c.name = "Уставка давления";
    c.unit = "кПа";
    c.scaleLow = 0;
    c.scaleHigh = 250;
    c.decimals = 1;
    c.value = 100;
    return c;
}

TEST(SetpointDialog, RefusesAValueOutsideTheRange)
{
    std::vector<double> handed;
    SetpointDialog d(channel(), [&](double v) { handed.push_back(v); return std::string{}; });
    // One step of the last decimal above the upper bound of 250.0.
    d.valueEdit()->setText("250.1");
    d.accept();
    // The result code becomes Accepted only through QDialog::accept, which a refusal never
    // reaches.
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_TRUE(handed.empty());
    EXPECT_TRUE(d.message().contains("от 0.0 до 250.0")) << d.message().toStdString();
    EXPECT_FALSE(d.acceptedValue().has_value());

    // Well inside the range, so the two decimals are the sole reason for this refusal.
    d.valueEdit()->setText("12.25");
    d.accept();
    EXPECT_TRUE(handed.empty()) << "more decimals than the channel has";
}

TEST(SetpointDialog, RefusesAValueTheRegisterCannotHold)
{
    // A measuring range far wider than a 16-bit register at one decimal.
    SetpointChannel c = channel();
    c.scaleLow = -1e308;
    c.scaleHigh = 1e308;
    std::vector<double> handed;
    SetpointDialog d(c, [&](double v) { handed.push_back(v); return std::string{}; });
    // At one decimal the register counts tenths: 6553.6 gives 65536, one above 65535, and -3276.9
    // gives -32769, one below -32768. The last text is 1e307, still within the measuring range.
    for (const std::string& text : {std::string("6553.6"), std::string("-3276.9"), "1" + std::string(307, '0')}) {
        d.valueEdit()->setText(QString::fromStdString(text));
        d.accept();
        EXPECT_NE(d.result(), QDialog::Accepted) << text.substr(0, 12);
        EXPECT_TRUE(d.message().contains("не помещается в регистр")) << d.message().toStdString();
    }
    EXPECT_TRUE(handed.empty());
    // 65535 tenths, the largest count that fits.
    d.valueEdit()->setText("6553.5");
    d.accept();
    EXPECT_EQ(handed, std::vector<double>{6553.5});
}

TEST(SetpointDialog, HandsOverAnAcceptedValue)
{
    std::vector<double> handed;
    SetpointDialog d(channel(), [&](double v) { handed.push_back(v); return std::string{}; });
    EXPECT_EQ(d.valueEdit()->text(), "100.0");
    // The comma is read as a decimal point, so the callback gets 172.5.
    d.valueEdit()->setText("172,5");
    d.accept();
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(handed, std::vector<double>{172.5});
    EXPECT_EQ(d.acceptedValue(), 172.5);
}

TEST(SetpointDialog, ALongRefusalNeverSqueezesTheField)
{
    SetpointDialog d(channel(), [](double) {
        return std::string("Значение 99999 не помещается в регистр контроллера (от -32768 до 65535 в единицах "
                           "последнего знака)");
    });
    // The dialog has to be shown and its events processed before the field has a laid-out height
    // to compare with.
    d.show();
    QApplication::processEvents();
    const int fieldHeight = d.valueEdit()->height();
    d.valueEdit()->setText("10");
    d.accept();
    QApplication::processEvents();
    EXPECT_EQ(d.valueEdit()->height(), fieldHeight);
    EXPECT_GE(d.valueEdit()->height(), d.valueEdit()->sizeHint().height());
}

TEST(SetpointDialog, StationRefusalKeepsTheDialogOpen)
{
    // The value 10 passes the dialog's own check, so the message can come from the callback alone.
    SetpointDialog d(channel(), [](double) { return std::string("Запись невозможна: опрос остановлен."); });
    d.valueEdit()->setText("10");
    d.accept();
    EXPECT_NE(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.message(), "Запись невозможна: опрос остановлен.");
}

} // namespace
} // namespace indicators
