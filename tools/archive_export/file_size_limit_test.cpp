// arkivo under a file-size limit smaller than the text or workbook it writes:
// the write fails with EFBIG instead of the signal ending the program, which
// refuses the export with a message, exits 1 and leaves neither an output
// file nor its temporary file behind.
#include "formats/day_file_io.h"
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(ArkivoProgram, AFileSizeLimitIsRefusedLikeAFullDisk)
{
    const testing_support::ScratchDir scratch;
    const fs::path dir = scratch.path();
    // A period of 1 s: 86 401 lines, some 2.5 MB of text from a 0.7 MB file,
    // a workbook of some hundred kilobytes.
    const std::vector<formats::ArchiveDescriptor> columns(2);
    const std::string day = (dir / "1005.arh").string();
    ASSERT_TRUE(formats::createDayFile(day, formats::SystemTime{2026, 5, 0, 10, 0, 0, 0, 0}, columns, 1).ok());

    for (const bool workbook : {false, true}) {
        SCOPED_TRACE(workbook ? "workbook" : "text");
        int err[2];
        ASSERT_EQ(::pipe(err), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 50000;
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ::signal(SIGXFSZ, SIG_DFL);
            ::dup2(err[1], 2);
            ::close(err[0]);
            ::close(err[1]);
            if (::chdir(dir.c_str()) != 0)
                ::_exit(120);
            if (workbook)
                ::execl(ARKIVO_PROGRAM, ARKIVO_PROGRAM, "--xlsx", "1005.arh", static_cast<char*>(nullptr));
            else
                ::execl(ARKIVO_PROGRAM, ARKIVO_PROGRAM, "1005.arh", static_cast<char*>(nullptr));
            ::_exit(121);
        }
        ::close(err[1]);
        std::string errors;
        char buf[4096];
        for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
            errors.append(buf, static_cast<std::size_t>(n));
        ::close(err[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
        EXPECT_NE(errors.find("слишком велик"), std::string::npos) << errors;
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir))
            left.push_back(e.path().filename().string());
        EXPECT_EQ(left, std::vector<std::string>{"1005.arh"});
    }
}
