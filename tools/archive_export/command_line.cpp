#include "tools/archive_export/command_line.h"

#include "tools/archive_export/csv_export.h"

#include "formats/text_file.h"

#include <string_view>

#ifndef ARKIVO_VERSION
#define ARKIVO_VERSION "0"
#endif

namespace arkivo {

namespace {

constexpr std::string_view kUsage =
    "Использование: arkivo [ФАЙЛ.arh…]\n"
    "Без аргументов открывает окно Arkivo. С именами файлов архива выгружает\n"
    "каждый файл без окна в текстовый файл с тем же именем и окончанием \"csv\"\n"
    "(1712.arh -> 1712.csv): строка на каждый срез, время и значения через \";\".\n"
    "\n"
    "  --dir DIR    работать в каталоге DIR, а не в текущем\n"
    "  --help       эта справка\n"
    "  --version    версия программы\n"
    "  --           дальше только имена файлов\n"
    "\n"
    "Код возврата 0, когда выгружены все файлы, иначе 1.\n";

constexpr int kBarWidth = 40;

void drawBar(std::FILE* err, const std::string& name, std::int64_t done, std::int64_t total)
{
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    const int filled = percent * kBarWidth / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    std::fprintf(err, "\r%s [%s] %3d%%", name.c_str(), bar.c_str(), percent);
    std::fflush(err);
}

void clearBar(std::FILE* err)
{
    std::fputs("\r\033[K", err);
    std::fflush(err);
}

} // namespace

std::string takeDirOption(std::vector<std::string>& args)
{
    std::string dir;
    bool given = false;
    for (std::size_t i = 0; i < args.size() && args[i] != "--";) {
        if (args[i] == "--dir") {
            if (i + 1 >= args.size())
                return "параметру --dir нужен каталог (справка: arkivo --help)";
            dir = args[i + 1];
            given = true;
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        } else if (args[i].starts_with("--dir=")) {
            dir = args[i].substr(6);
            given = true;
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    return given ? formats::enterDirectory(dir) : std::string();
}

bool wantsCommandLine(const std::vector<std::string>& args)
{
    return !args.empty();
}

int runCommandLine(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                   bool progressBar)
{
    std::vector<std::string> files;
    bool optionsEnded = false;
    for (const std::string& a : args) {
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && a == "--help") {
            std::fputs(kUsage.data(), out);
            return 0;
        } else if (!optionsEnded && a == "--version") {
            std::fprintf(out, "arkivo %s\n", ARKIVO_VERSION);
            return 0;
        } else if (!optionsEnded && a.size() > 1 && a[0] == '-') {
            std::fprintf(err, "arkivo: неизвестный параметр \"%s\" (справка: arkivo --help)\n",
                         a.c_str());
            return 1;
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) {
        std::fputs("arkivo: не названо ни одного файла (справка: arkivo --help)\n", err);
        return 1;
    }

    int failed = 0;
    for (const std::string& file : files) {
        ExportProgress progress;
        if (progressBar)
            progress = [&](std::int64_t done, std::int64_t total) { drawBar(err, file, done, total); };
        const ExportResult r = exportDayFile(file, progress);
        if (progressBar)
            clearBar(err);
        if (r.ok()) {
            std::fprintf(out, "%s -> %s: строк %lld, столбцов %d\n", file.c_str(),
                         r.outputPath.c_str(), static_cast<long long>(r.lines), r.columns);
        } else {
            ++failed;
            std::fprintf(err, "arkivo: %s\n", r.error.c_str());
        }
        std::fflush(out);
    }
    return failed == 0 ? 0 : 1;
}

} // namespace arkivo
