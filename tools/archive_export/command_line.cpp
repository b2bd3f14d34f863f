/*
 * Turns an argument list into exports without a window. One option table serves the parser; the
 * parsed switches become a single set of export options, and combinations that make no sense are
 * refused before any file is touched. The files then go through the exporter one by one, with
 * results on one stream, and errors and the progress bar on the other. A file that fails does not
 * stop those after it, but it does change the exit status.
 */
#include "tools/archive_export/command_line.h"

#include "export/csv_export.h"

namespace arkivo {

namespace {

constexpr const char* kDescription =
    "Без аргументов открывает окно Arkivo. С именами файлов архива выгружает\n"
    "каждый файл без окна в текстовый файл с тем же именем и окончанием \"csv\"\n"
    "(1712.arh -> 1712.csv): строка на каждый срез, время и значения через \";\".";

constexpr const char* kExitStatus =
    "Код возврата 0, когда выгружены все файлы, 1, когда нет, 2 при ошибке в\n"
    "параметрах.";

constexpr int kBarWidth = 40;

// Needs 0 ≤ done ≤ total: past that, the count of dots would go negative and turn into a huge
// size. For 512 of 2048, percent is 25 and filled is 25 * 40 / 100 = 10, so 10 '#' and 30 '.' are
// drawn. A total of 0 shows a full bar.
void drawBar(std::FILE* err, const std::string& name, std::int64_t done, std::int64_t total)
{
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    const int filled = percent * kBarWidth / 100;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    // The carriage return without a newline makes each bar overwrite the one before; the flush is
    // needed as no line end follows.
    std::fprintf(err, "\r%s [%s] %3d%%", name.c_str(), bar.c_str(), percent);
    std::fflush(err);
}

// Returns to the line's start and erases to its end, so that the next message starts on an empty
// line.
void clearBar(std::FILE* err)
{
    std::fputs("\r\033[K", err);
    std::fflush(err);
}

} // namespace

platform::OptionParser commandLineOptions()
{
    platform::OptionParser p({"arkivo", platform::Language::Russian, "[ФАЙЛ.arh…]", kDescription, kExitStatus});
    p.flag("--table", "таблица для электронных таблиц (1712.table.csv): заголовок\n"
                      "с кодами, именами и единицами каналов из \"chanel.bas\",\n"
                      "дата и время в каждой строке, пустая ячейка там, где\n"
                      "ничего не записано, десятичная запятая, UTF-8");
    p.flag("--xlsx", "та же таблица книгой XLSX (1712.xlsx)");
    p.flag("--decimal-point", "в таблице десятичная точка вместо запятой");
    p.flag("--iso-time", "в таблице время в виде ГГГГ-ММ-ДД ЧЧ:ММ:СС (ISO 8601),\n"
                         "которое электронные таблицы и pandas читают как дату\n"
                         "при любом языке и порядке дат");
    p.value("-o", "ФАЙЛ", "имя выходного файла (только для одного файла архива)");
    return p;
}

bool wantsCommandLine(const std::vector<std::string>& args)
{
    // The value after a separate "--dir" is skipped, or the directory's name would count as a
    // file. "--" is not skipped, so it asks for the command line by itself.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--dir")
            ++i;
        else if (!args[i].starts_with("--dir=") && args[i] != "--station-folder")
            return true;
    }
    return false;
}

int runCommandLine(const std::vector<std::string>& args, std::FILE* out, std::FILE* err,
                   bool progressBar)
{
    platform::OptionParser p = commandLineOptions();
    // A status here means the run is already over, as after --help or a mistake in the options.
    if (const auto status = p.parse(args, out, err))
        return *status;
    const std::vector<std::string>& files = p.arguments();
    ExportOptions options;
    if (p.isSet("--table") && p.isSet("--xlsx"))
        return p.usageError("--table и --xlsx вместе не бывают", err);
    if (p.isSet("--table"))
        options.format = ExportFormat::Table;
    if (p.isSet("--xlsx"))
        options.format = ExportFormat::Xlsx;
    if (p.isSet("--decimal-point"))
        options.decimalSeparator = '.';
    options.isoTime = p.isSet("--iso-time");
    options.outputPath = p.value("-o");
    if (files.empty())
        return p.usageError("не названо ни одного файла", err);
    if (!options.outputPath.empty() && files.size() > 1)
        return p.usageError("-o задаёт имя для одного файла архива, а их названо " + std::to_string(files.size()), err);
    if (p.isSet("--decimal-point") && options.format == ExportFormat::Plain)
        return p.usageError("--decimal-point бывает только с --table", err);
    // The plain text's time is already "ЧЧ:ММ:СС" and the workbook's a date cell.
    if (options.isoTime && options.format != ExportFormat::Table)
        return p.usageError("--iso-time бывает только с --table", err);
    // The files are named relative to the --dir directory.
    if (const auto status = p.enterDirectory(err))
        return *status;

    int failed = 0;
    for (const std::string& file : files) {
        ExportProgress progress;
        // The callback holds file and err by reference, which is enough as it is used for this one
        // export. Without a bar it stays empty.
        if (progressBar)
            progress = [&](std::int64_t done, std::int64_t total) { drawBar(err, file, done, total); };
        const ExportResult r = exportDayFile(file, options, progress);
        // Cleared before either message, so that no rest of the bar is left beside it.
        if (progressBar)
            clearBar(err);
        if (r.ok()) {
            std::fprintf(out, "%s -> %s: строк %lld, столбцов %d\n", file.c_str(),
                         r.outputPath.c_str(), static_cast<long long>(r.lines), r.columns);
        } else {
            ++failed;
            std::fprintf(err, "arkivo: %s\n", r.error.c_str());
        }
        // Flushed after each file, so a long run shows its results as they come, even through a
        // pipe.
        std::fflush(out);
    }
    return failed == 0 ? 0 : 1;
}

} // namespace arkivo
