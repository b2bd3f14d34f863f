/*
 * Checks that --dir takes effect only in enterDirectory, after the program's own options have been
 * read.
 */
#include "platform/program_options.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

TEST(ProgramOptions, DirBecomesTheWorkingDirectoryAfterTheProgramsOwnOptionsAreRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::filesystem::path before = std::filesystem::current_path();
    const std::string target = dir.path().toStdString();
    // Covers both spellings: "--dir=DIR" as one argument, and "--dir" with the directory as the
    // next one.
    for (const std::string& form : {std::string("--dir=") + target, std::string("--dir")}) {
        platform::ProgramOptions options(QStringLiteral("kanavel"), QStringLiteral("test"));
        const QCommandLineOption other(QStringLiteral("other"), QStringLiteral("x"), QStringLiteral("V"));
        options.parser().addOption(other);
        std::vector<const char*> argv{"kanavel", form.c_str()};
        if (form == "--dir")
            argv.push_back(target.c_str());
        argv.push_back("--other=1");
        // A bare "--" ends the options; with nothing after it there is no positional argument to
        // refuse.
        argv.push_back("--");
        EXPECT_EQ(options.parse(static_cast<int>(argv.size()), argv.data()), std::nullopt);
        EXPECT_EQ(options.parser().value(other), QStringLiteral("1"));
        EXPECT_EQ(std::filesystem::current_path(), before);
        EXPECT_EQ(options.enterDirectory(), std::nullopt);
        EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(target));
        // Goes back, so that the second round starts from before and the temporary directory is
        // not the working one when it is removed.
        std::filesystem::current_path(before);
    }
}
