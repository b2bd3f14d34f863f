// The seven built programs from the outside: --help and --version print and
// exit 0 without a display, bad options are refused, and --dir moves the work
// into another directory.
#include "testing/scratch_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

// Status is also -1 when the program died of a signal, so a test that expects 0, 1 or 2 fails for
// a crash too.
struct Finished {
    int status = -1;   // exit status; -1 when killed for running too long
    std::string out;
    std::string err;
};

// Runs the program in cwd with no display in its environment (and env's changes),
// standard input empty, until it exits (killed after a generous minute).
Finished run(const std::string& program, const std::vector<std::string>& args, const fs::path& cwd,
             std::vector<std::string> env = {})
{
    // "NAME=VALUE" replaces the test's own NAME; a bare "NAME" leaves it out.
    std::vector<std::string> replaced{"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    // Without a '=' find() gives npos and substr() the whole text, so "HOME=/x" and a bare "HOME"
    // both yield HOME.
    for (const std::string& e : env)
        replaced.push_back(e.substr(0, e.find('=')));
    // Bare names have done their work in the list above and must not reach the program as entries.
    std::erase_if(env, [](const std::string& e) { return e.find('=') == std::string::npos; });
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view v = *e;
        const std::string_view name = v.substr(0, v.find('='));
        // Inherited variables are added only when they are not replaced, so no name appears twice
        // with different values.
        if (std::find(replaced.begin(), replaced.end(), name) == replaced.end())
            env.emplace_back(v);
    }
    // Pointers are taken only once env is complete; a later push could move the strings and leave
    // them dangling. The same holds for all and argv below.
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    // posix_spawn() finds the end of both arrays by a null pointer.
    envp.push_back(nullptr);
    // By convention the first argument is the program itself.
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    // The child carries these actions out in the order they are added: the pipe ends must be
    // copied to 1 and 2 before the originals are closed.
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]})
        posix_spawn_file_actions_addclose(&fa, fd);
    // The change of directory comes before the program is executed, so a relative program path
    // would be looked up from cwd.
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = -1;
    // Returns an error number rather than setting errno, and does not search PATH.
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()), 0) << program;
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    ::close(err[1]);

    Finished f;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Both pipes are watched at once. Reading one to its end first could hang: the program would
    // block on the other as soon as that pipe was full.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&f.out, &f.err};
    // Counts the streams that have not ended. They end when the last write end is closed, which is
    // why this process closed its own copies above.
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        // Wakes at least every 200 ms so that the deadline is checked even when the program prints
        // nothing.
        if (::poll(fds, 2, 200) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            // poll() passes over a negative descriptor and clears its revents, so a finished
            // stream is left alone.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            // A hang-up is reported without being asked for; read() then returns 0, or -1 on an
            // error, and the stream counts as ended.
            if (n > 0) {
                into[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                // Keeps the clean-up below from closing the same descriptor again.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // Streams still open here mean that the deadline passed. The kill comes before waitpid(),
    // which would otherwise wait for as long as the program runs.
    if (open > 0)
        ::kill(pid, SIGKILL);
    for (const pollfd& p : fds)
        if (p.fd >= 0)
            ::close(p.fd);
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning only after a normal exit, hence the test of WIFEXITED first.
    f.status = open == 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
}

// Each program with a value option it refuses in the "--x=V" form, and the
// start of what it says then and for an unknown option: one line and the
// pointer to --help, in the station's language.
struct Program {
    // Also the name the program must print in front of its messages and its version.
    const char* name;
    const char* path;
    std::string unknownOption;            // stderr for "--bogus" starts with this
    std::vector<std::string> valueForm;
    std::string valueRefused;             // stderr for valueForm starts with this
};

// The program's name appears twice, before the message and in the pointer to its help, so each
// text is bound to one program.
std::string russianUsageError(const std::string& program, const std::string& message)
{
    return program + ": " + message + "\nСправка: " + program + " --help\n";
}

const std::vector<Program>& programs()
{
    // Built once, on the first call; the reference handed out stays valid for the whole run.
    static const std::vector<Program> all = [] {
        std::vector<Program> p = {
            {"orvello", ORVELLO_PATH, {}, {"--headless", "--for=soon"},
             russianUsageError("orvello", "параметру --for нужно число секунд, а не \"soon\"")},
            {"orvellod", ORVELLOD_PATH, {}, {"--for=soon"},
             russianUsageError("orvellod", "параметру --for нужно число секунд, а не \"soon\"")},
            {"plantsim", PLANTSIM_PATH, {}, {"--seed=soon"},
             russianUsageError("plantsim", "--seed: нужно целое неотрицательное число")},
        };
        // These four refuse the same thing, an empty value after "--dir=", so only the name in the
        // message differs.
        for (const auto& [name, path] : {std::pair{"kanavel", KANAVEL_PATH}, std::pair{"vistrel", VISTREL_PATH},
                                         std::pair{"arkivo", ARKIVO_PATH}, std::pair{"arkivo-dialog", ARKIVO_DIALOG_PATH}})
            p.push_back({name, path, {}, {"--dir="}, russianUsageError(name, "параметру --dir нужно значение КАТАЛОГ")});
        // The entries above leave unknownOption empty and get the common text here; one that
        // brought its own would keep it.
        for (Program& each : p)
            if (each.unknownOption.empty())
                each.unknownOption = russianUsageError(each.name, "неизвестный параметр \"--bogus\"");
        return p;
    }();
    return all;
}

// A copy of the demo directory.
void copyDemo(const fs::path& to)
{
    // copy_file() throws when the target exists, so the directory must not hold any of these three
    // files yet.
    for (const char* name : {"chanel.bas", "display.dat", "orvello.ini"})
        fs::copy_file(fs::path(DEMO_DIR) / name, to / name);
}

} // namespace

TEST(Programs, HelpAndVersionPrintWithoutADisplayAndBadOptionsAreRefused)
{
    // Shared by all programs but checked for emptiness at the end of each one's turn, so a stray
    // file is blamed on the program that left it.
    const testing_support::ScratchDir cwd;
    for (const Program& p : programs()) {
        const Finished help = run(p.path, {"--help"}, cwd.path());
        EXPECT_EQ(help.status, 0) << p.name << ": " << help.err;
        EXPECT_EQ(help.err, "") << p.name;
        EXPECT_NE(help.out.find(std::string(p.name) + " "), std::string::npos) << p.name << ": " << help.out;
        EXPECT_NE(help.out.find("--dir"), std::string::npos) << p.name;
        // The short form must print exactly the same text, not merely succeed.
        EXPECT_EQ(run(p.path, {"-h"}, cwd.path()).out, help.out) << p.name;

        const Finished version = run(p.path, {"--version"}, cwd.path());
        EXPECT_EQ(version.status, 0) << p.name;
        // The version is joined to the literals beside it by the compiler, so STATION_VERSION has
        // to be a string literal. The whole output is compared: name, blank, version, line end.
        EXPECT_EQ(version.out, std::string(p.name) + " " STATION_VERSION "\n");

        const Finished bogus = run(p.path, {"--bogus"}, cwd.path());
        EXPECT_EQ(bogus.status, 2) << p.name;
        // Only the beginning is compared, so a program may print more after it. The refusal
        // belongs on standard error, and standard output stays empty.
        EXPECT_EQ(bogus.err.substr(0, p.unknownOption.size()), p.unknownOption) << p.name;
        EXPECT_EQ(bogus.out, "") << p.name;

        const Finished refused = run(p.path, p.valueForm, cwd.path());
        EXPECT_EQ(refused.status, 2) << p.name;
        EXPECT_EQ(refused.err.substr(0, p.valueRefused.size()), p.valueRefused) << p.name << ": " << refused.err;

        // A directory that is not there is named, and nothing opens.
        const std::string missing = (cwd.path() / "нет").string();
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--dir", missing}, std::vector<std::string>{"--dir=" + missing}}) {
            const Finished f = run(p.path, args, cwd.path());
            EXPECT_EQ(f.status, 2) << p.name;
            // Compared as a whole, so nothing may follow this one line.
            EXPECT_EQ(f.err, std::string(p.name) + ": Не удалось перейти в каталог \"" + missing + "\": файл не найден\n")
                << p.name;
        }
        EXPECT_TRUE(fs::is_empty(cwd.path())) << p.name;
    }
}

TEST(Programs, DirInEitherFormIsWhereTheProgramWorks)
{
    // The program starts in cwd, while its input lies in work: finding the channels proves that
    // the option took effect.
    const testing_support::ScratchDir cwd, work;
    copyDemo(work.path());
    const Finished spaced = run(PLANTSIM_PATH, {"--dir", work.path().string(), "--list"}, cwd.path());
    ASSERT_EQ(spaced.status, 0) << spaced.err;
    EXPECT_NE(spaced.out.find("RTU "), std::string::npos) << spaced.out;
    const Finished joined = run(PLANTSIM_PATH, {"--dir=" + work.path().string(), "--list"}, cwd.path());
    EXPECT_EQ(joined.status, 0) << joined.err;
    // The joined form must give the same list as the spaced one.
    EXPECT_EQ(joined.out, spaced.out);
    EXPECT_TRUE(fs::is_empty(cwd.path()));
}

TEST(Programs, OrvelloRecordsAndArkivoExportsInTheDirGiven)
{
    const testing_support::ScratchDir cwd, work;
    copyDemo(work.path());
    // "--for=N", "--settings=FILE" and "--" as every program takes them; the
    // settings file is named relative to where the program starts.
    const Finished station = run(ORVELLO_PATH,
        {"--headless", "--dir", work.path().string(), "--for=2", "--settings=" + (work.path() / "orvello.ini").string(), "--"},
        cwd.path());
    ASSERT_EQ(station.status, 0) << station.err;
    EXPECT_TRUE(fs::is_empty(cwd.path()));
    // File names alone are kept, because Arkivo is to find the day file through --dir and not
    // through a full path.
    std::vector<fs::path> days;
    for (const auto& e : fs::directory_iterator(work.path()))
        if (e.path().extension() == ".arh")
            days.push_back(e.path().filename());
    // An assertion that ends the test, since front() on an empty list is undefined.
    ASSERT_FALSE(days.empty());

    const Finished exported = run(ARKIVO_PATH, {"--dir=" + work.path().string(), "--", days.front().string()}, cwd.path());
    EXPECT_EQ(exported.status, 0) << exported.err;
    fs::path csv = days.front();
    // The export is expected beside the day file under the same stem: 1712.arh would give
    // 1712.csv.
    csv.replace_extension(".csv");
    EXPECT_TRUE(fs::exists(work.path() / csv)) << exported.out;
    EXPECT_TRUE(fs::is_empty(cwd.path()));

    // An argument that is no option is refused, after "--" too.
    const Finished stray = run(ORVELLO_PATH, {"--headless", "--", "extra"}, cwd.path());
    // The same exit status as for a bad option, and the message must name the argument.
    EXPECT_EQ(stray.status, 2);
    EXPECT_NE(stray.err.find("extra"), std::string::npos) << stray.err;
}

TEST(Programs, HeadlessOrvelloTellsTheServiceManagerItIsReadyAndFeedsItsWatchdog)
{
    const testing_support::ScratchDir work;
    copyDemo(work.path());
    const std::string socketPath = (work.path() / "notify").string();
    // Datagrams keep their borders, so one recv() gives one message. SOCK_CLOEXEC keeps this
    // socket out of the program under test.
    const int manager = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socketPath.c_str());
    // Bound before the program starts, as a datagram can be sent only to an address that exists.
    ASSERT_EQ(::bind(manager, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

    // A watchdog of 2 s: looks every second; a pass over the demo's channels takes about one.
    const Finished station = run(ORVELLO_PATH, {"--headless", "--settings", "orvello.ini", "--for", "5"}, work.path(),
                                 {"NOTIFY_SOCKET=" + socketPath, "WATCHDOG_USEC=2000000"});
    ASSERT_EQ(station.status, 0) << station.err;
    std::vector<std::string> messages;
    char buf[256];
    // The messages have waited in the socket's queue while the program ran. MSG_DONTWAIT makes
    // recv() fail once the queue is empty, which ends the loop instead of blocking.
    for (ssize_t n; (n = ::recv(manager, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
        messages.emplace_back(buf, static_cast<std::size_t>(n));
    ::close(manager);
    // The least that can be right: one READY, one watchdog message and one STOPPING.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(), "READY=1");
    EXPECT_EQ(messages.back(), "STOPPING=1");
    const auto pings = std::count(messages.begin(), messages.end(), "WATCHDOG=1");
    EXPECT_GE(pings, 1);
    // Rules out any other message: with READY first and STOPPING last, all those between must be
    // watchdog messages, so 4 of them go with a total of 6.
    EXPECT_EQ(pings + 2, static_cast<long>(messages.size()));
}

TEST(Programs, WindowProgramsWithoutADisplaySaySoInOneLineAndExitOne)
{
    const testing_support::ScratchDir cwd;
    // Arkivo stands here too: with a directory but no day file it wants a window. The last field
    // is the advice added for programs that have a way to work without one.
    const struct {
        const char* path;
        std::vector<std::string> args;
        std::string program;
        std::string withoutWindow;
    } cases[] = {
        {ORVELLO_PATH, {}, "orvello", "; без окна: orvello --headless"},
        {KANAVEL_PATH, {}, "kanavel", ""},
        {VISTREL_PATH, {}, "vistrel", ""},
        {ARKIVO_DIALOG_PATH, {}, "arkivo-dialog", "; без окна: arkivo ФАЙЛ.arh"},
        {ARKIVO_PATH, {"--dir", "."}, "arkivo", "; без окна: arkivo ФАЙЛ.arh"},
    };
    // run() drops QT_QPA_PLATFORM from the inherited environment, so the first case has none and
    // the second sets it anew. The reason given to the user must differ accordingly.
    const std::pair<std::vector<std::string>, std::string> environments[] = {
        {{}, "DISPLAY не задан"},
        {{"QT_QPA_PLATFORM=xcb"}, "QT_QPA_PLATFORM=xcb, а DISPLAY и WAYLAND_DISPLAY не заданы"},
    };
    for (const auto& c : cases) {
        for (const auto& [env, reason] : environments) {
            const Finished f = run(c.path, c.args, cwd.path(), env);
            EXPECT_EQ(f.status, 1) << c.program << ": " << f.err;
            EXPECT_EQ(f.err, c.program + ": нет дисплея (" + reason + ")" + c.withoutWindow + "\n");
        }
    }
    EXPECT_TRUE(fs::is_empty(cwd.path()));
}

// The menu entries start each program in the user's station folder, which the
// first start makes: Orvello records and Arkivo exports there, and nothing
// lands in the directory the menu started them in.
TEST(Programs, MenuEntriesWorkInTheStationFolder)
{
    // Home and start directory are kept apart, so a file that lands in the wrong one shows.
    const testing_support::ScratchDir cwd, home;
    // Not created here, so the first start has to make the parent as well as the station folder.
    // The name also takes a path outside ASCII through every program.
    const fs::path data = home.path() / "данные";
    const fs::path folder = data / "station";
    const std::vector<std::string> env{"HOME=" + home.path().string(), "XDG_DATA_HOME=" + data.string()};
    // A menu entry names its program without a path; this maps the name to the built file.
    const std::vector<std::pair<std::string, std::string>> paths = {
        {"orvello", ORVELLO_PATH}, {"kanavel", KANAVEL_PATH}, {"vistrel", VISTREL_PATH}, {"arkivo", ARKIVO_PATH}};

    std::vector<std::string> seen;
    for (const auto& e : fs::directory_iterator(PACKAGING_DIR)) {
        if (e.path().extension() != ".desktop")
            continue;
        std::ifstream in(e.path());
        std::vector<std::string> exec;
        // The words after "Exec=" become the command: "Exec=prog -x" gives prog and -x. The other
        // keys of the entry are skipped.
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("Exec="))
                continue;
            std::istringstream words(line.substr(5));
            for (std::string w; words >> w;)
                exec.push_back(w);
        }
        ASSERT_FALSE(exec.empty()) << e.path();
        const auto program = std::find_if(paths.begin(), paths.end(), [&](const auto& p) { return p.first == exec[0]; });
        ASSERT_NE(program, paths.end()) << e.path() << ": " << exec[0];
        seen.push_back(exec[0]);
        const std::vector<std::string> args(exec.begin() + 1, exec.end());

        // Each program must make the folder itself and not find the one left by the entry before
        // it.
        fs::remove_all(folder);
        // Without a display the window programs stop, in the folder they made.
        const Finished windowless = run(program->second, args, cwd.path(), env);
        EXPECT_EQ(windowless.status, 1) << exec[0] << ": " << windowless.err;
        EXPECT_NE(windowless.err.find("нет дисплея"), std::string::npos) << windowless.err;
        EXPECT_TRUE(fs::is_directory(folder)) << exec[0];

        if (exec[0] == "orvello") {
            // Without a window the first start says how to fill the folder.
            std::vector<std::string> empty = args;
            // The entry's own arguments stay in front, so the folder is still chosen the way the
            // menu chooses it. The settings path is absolute and leads into that folder.
            empty.insert(empty.end(), {"--headless", "--for=0", "--settings=" + (folder / "orvello.ini").string()});
            const Finished first = run(program->second, empty, cwd.path(), env);
            EXPECT_NE(first.err.find("orvello: В папке станции \"" + folder.string() + "\" нет базы каналов chanel.bas."),
                      std::string::npos) << first.err;
            // The demo brings its own orvello.ini, and copyDemo() would throw if the first start
            // had left one here.
            fs::remove(folder / "orvello.ini");
        }
        copyDemo(folder);
        if (exec[0] == "orvello") {
            std::vector<std::string> headless = args;
            headless.insert(headless.end(), {"--headless", "--for=2", "--settings=" + (folder / "orvello.ini").string()});
            const Finished station = run(program->second, headless, cwd.path(), env);
            EXPECT_EQ(station.status, 0) << station.err;
            // A day file in the folder shows that recording took place there; its name depends on
            // the day and is not checked.
            EXPECT_TRUE(std::any_of(fs::directory_iterator(folder), fs::directory_iterator(),
                                    [](const fs::directory_entry& f) { return f.path().extension() == ".arh"; }));
        } else if (exec[0] == "arkivo") {
            // Writing an empty text still creates the file, with length 0.
            std::ofstream(folder / "1712.arh") << "";
            std::vector<std::string> batch = args;
            batch.push_back("1712.arh");
            const Finished exported = run(program->second, batch, cwd.path(), env);
            // The empty day file is refused by name: it was looked for in the folder.
            EXPECT_EQ(exported.status, 1);
            EXPECT_NE(exported.err.find("1712.arh"), std::string::npos) << exported.err;
            EXPECT_NE(exported.err.find("пуст"), std::string::npos) << exported.err;
        }
    }
    // Directory order is unspecified, so the names are sorted first. The comparison then finds a
    // missing entry, an extra one and a double one alike.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"arkivo", "kanavel", "orvello", "vistrel"}));
    EXPECT_TRUE(fs::is_empty(cwd.path()));
}

TEST(Programs, WithoutHomeNothingIsWrittenUnderTheWorkingDirectory)
{
    const testing_support::ScratchDir work;
    // Bare names, so run() takes the three variables out instead of setting them.
    const std::vector<std::string> noHome{"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"};
    // Asked for the station folder with nothing to derive it from, the program must stop with an
    // error and not fall back on the current directory.
    const Finished folder = run(ORVELLOD_PATH, {"--station-folder", "--for=0"}, work.path(), noHome);
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err, "orvellod: Папка станции не найдена: не заданы ни HOME, ни XDG_DATA_HOME.\n");

    // Copied only now: the run above had to fail without any channel file at hand.
    copyDemo(work.path());
    for (const char* program : {ORVELLOD_PATH, ORVELLO_PATH}) {
        const std::vector<std::string> args = {"--headless", "--for=1"};
        const Finished station = run(program, args, work.path(), noHome);
        // Here the missing variables cost only the saving of settings: the run itself succeeds and
        // the user is told.
        EXPECT_EQ(station.status, 0) << station.err;
        EXPECT_NE(station.err.find(": настройки не будут сохранены: не заданы ни HOME, ни XDG_CONFIG_HOME"),
                  std::string::npos) << station.err;
        // A missing HOME treated as an empty path would make the settings directory relative, and
        // it would then appear here.
        EXPECT_FALSE(fs::exists(work.path() / ".config")) << program;
    }
}
