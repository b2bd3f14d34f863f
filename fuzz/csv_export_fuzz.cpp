// The CSV export on any day file: an export that succeeds writes exactly one
// line per whole slot, each with the slot's time and one ";" per column, CR LF
// after each; one that fails leaves no file behind.
#include "formats/day_file.h"
#include "fuzz/fuzz_support.h"
#include "export/csv_export.h"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzz::clearWorkDir();
    const std::string path = fuzz::writeInput("1005.arh", data, size);
    const arkivo::ExportResult r = arkivo::exportDayFile(path);
    const std::string csv = (fuzz::workDir() / "1005.csv").string();
    if (!r.ok()) {
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(fuzz::workDir()))
            ++files;
        fuzz::check(files == 1, "a failed export leaves nothing behind", r.error);
        return 0;
    }
    const int c = r.columns;
    fuzz::check(c >= 1 && c <= 200, "the columns of the header");
    fuzz::check(r.lines == formats::wholeSlotsInFile(size, c), "one line per whole slot");
    const std::string text = fuzz::readBack(csv);
    std::int64_t lines = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        fuzz::check(end != std::string::npos, "every line ends with CR LF");
        const std::string_view line(text.data() + at, end - at);
        fuzz::check(std::count(line.begin(), line.end(), ';') == c, "one semicolon per column", line);
        fuzz::check(line.size() >= 8 && line[2] == ':' && line[5] == ':', "the line starts with the slot's time", line);
        ++lines;
        at = end + 2;
    }
    fuzz::check(lines == r.lines, "as many lines in the file as reported");
    return 0;
}
