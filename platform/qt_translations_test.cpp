/*
 * Loads Qt's Russian texts into the running application and samples them from buttons, the default
 * locale and two dialog classes.
 */
#include "platform/qt_translations.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLocale>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

TEST(QtTranslations, StandardButtonsDialogsAndMonthsReadRussian)
{
    // The instance is dereferenced, so an application object must exist before this test runs. A
    // failed load ends the test, as the button texts below would stay English.
    ASSERT_TRUE(platform::loadQtTranslations(*QCoreApplication::instance()))
        << "Qt's Russian translations are missing (qt6-translations-l10n)";
    QDialogButtonBox box(QDialogButtonBox::Yes | QDialogButtonBox::No | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Yes)->text(), QStringLiteral("&Да"));
    EXPECT_EQ(box.button(QDialogButtonBox::No)->text(), QStringLiteral("&Нет"));
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("Отмена"));
    // Russian uses the genitive beside a day number and the nominative for a month standing alone,
    // hence two forms.
    EXPECT_EQ(QLocale().monthName(12, QLocale::LongFormat), QStringLiteral("декабря"));
    EXPECT_EQ(QLocale().standaloneMonthName(12), QStringLiteral("декабрь"));
    EXPECT_EQ(QCoreApplication::translate("QColorDialog", "Select Color"), QStringLiteral("Выбор цвета"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Перейти к:"));
}

} // namespace
