#include "tools/archive_export/command_line.h"

#include "export/csv_export.h"

#include "formats/text_file.h"

#include <string_view>

#ifndef ARKIVO_VERSION
#define ARKIVO_VERSION "0"
#endif

namespace arkivo {

namespace {

constexpr std::string_view kUsage =
    "Использование: arkivo [ПАРАМЕТРЫ] [ФАЙЛ.arh…]\n"
    "Без аргументов открывает окно Arkivo. С именами файлов архива выгружает\n"
    "каждый файл без окна в текстовый файл с тем же именем и окончанием \"csv\"\n"
    "(1712.arh -> 1712.csv): строка на каждый срез, время и значения через \";\".\n"
    "\n"
    "  --table          таблица для электронных таблиц (1712.table.csv): заголовок\n"
    "                   с кодами, именами и единицами каналов из \"chanel.bas\",\n"
    "                   дата и время в каждой строке, пустая ячейка там, где\n"
    "                   ничего не записано, десятичная запятая, UTF-8\n"
    "  --xlsx           та же таблица книгой XLSX (1712.xlsx)\n"
    "  --decimal-point  в таблице десятичная точка вместо запятой\n"
    "  -o ФАЙЛ          имя выходного файла (только для одного файла архива)\n"
    "  --dir КАТАЛОГ    работать в каталоге КАТАЛОГ, а не в текущем\n"
    "  --help           эта справка\n"
    "  --version        версия программы\n"
    "  --               дальше только имена файлов\n"
    "\n"
    "Код возврата 0, когда выгружены все файлы, 1, когда нет, 2 при ошибке в\n"
    "параметрах.\n";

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

int mistake(std::FILE* err, const std::string& text)
{
    std::fprintf(err, "arkivo: %s (справка: arkivo --help)\n", text.c_str());
    return 2;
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
    ExportOptions options;
    bool optionsEnded = false;
    bool formatChosen = false;
    bool pointChosen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            files.push_back(a);
        } else if (a == "--") {
            optionsEnded = true;
        } else if (a == "--help") {
            std::fputs(kUsage.data(), out);
            return 0;
        } else if (a == "--version") {
            std::fprintf(out, "arkivo %s\n", ARKIVO_VERSION);
            return 0;
        } else if (a == "--table" || a == "--xlsx") {
            const ExportFormat f = a == "--table" ? ExportFormat::Table : ExportFormat::Xlsx;
            if (formatChosen && options.format != f)
                return mistake(err, "--table и --xlsx вместе не бывают");
            options.format = f;
            formatChosen = true;
        } else if (a == "--decimal-point") {
            options.decimalSeparator = '.';
            pointChosen = true;
        } else if (a == "-o") {
            if (i + 1 == args.size())
                return mistake(err, "после -o нужно имя выходного файла");
            options.outputPath = args[++i];
        } else {
            return mistake(err, "неизвестный параметр \"" + a + "\"");
        }
    }
    if (files.empty())
        return mistake(err, "не названо ни одного файла");
    if (!options.outputPath.empty() && files.size() > 1)
        return mistake(err, "-o задаёт имя для одного файла архива, а их названо "
                                + std::to_string(files.size()));
    if (pointChosen && options.format == ExportFormat::Plain)
        return mistake(err, "--decimal-point бывает только с --table");

    int failed = 0;
    for (const std::string& file : files) {
        ExportProgress progress;
        if (progressBar)
            progress = [&](std::int64_t done, std::int64_t total) { drawBar(err, file, done, total); };
        const ExportResult r = exportDayFile(file, options, progress);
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
