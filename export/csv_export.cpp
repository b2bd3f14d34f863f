#include "export/csv_export.h"

#include "platform/cores.h"
#include "export/block_pipeline.h"
#include "export/day_source.h"
#include "export/number_text.h"
#include "export/output_file.h"
#include "export/table_layout.h"
#include "export/xlsx_export.h"

#include "formats/day_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace arkivo {

namespace {

// A block of lines is formatted by one thread and written in one write; about
// this many bytes keep a block in the cache between the two.
constexpr std::size_t kBlockBytes = 192 * 1024;
// About what one thread formats in a millisecond: a worker thread is started
// only for each this many values, below it one thread does all the work.
constexpr std::int64_t kValuesPerWorker = 200000;
constexpr int kMaxWorkers = 8;

// The lines of the plain text.
struct PlainLines {
    const DaySource& source;
    std::int64_t period;

    std::size_t maxLine() const { return 32 + static_cast<std::size_t>(source.columns) * (1 + kMaxFixed3Chars) + 2; }
    char* line(char* out, std::int64_t s) const
    {
        out = appendTime(out, source.slotTime(s, period));
        for (int j = 0; j < source.columns; ++j) {
            *out++ = ';';
            const float v = source.value(s, j);
            // The slots not yet written fill the rest of a day being recorded.
            if (v == formats::kNoValueMarker) {
                std::memcpy(out, kMarkerText, sizeof kMarkerText - 1);
                out += sizeof kMarkerText - 1;
            } else {
                out = appendFixed3(out, v);
            }
        }
        *out++ = '\r';
        *out++ = '\n';
        return out;
    }
    static constexpr char kMarkerText[] = "11111.000";
};

// The lines of the table: the date first, an empty cell for the no-value
// marker. The slot that starts at 24:00:00 belongs to the next day and says so.
struct TableLines {
    static constexpr std::size_t kDateChars = 11; // "ДД.ММ.ГГГГ " or "ГГГГ-ММ-ДД "

    const DaySource& source;
    std::int64_t period;
    char separator;
    // A slot time reaches at most two days past midnight (86400 / slots
    // rounded, times the last slot).
    std::array<std::array<char, kDateChars>, 3> dates{};

    TableLines(const DaySource& s, std::int64_t p, char decimalSeparator, std::chrono::sys_days day, bool iso)
        : source(s), period(p), separator(decimalSeparator)
    {
        for (std::size_t d = 0; d < dates.size(); ++d) {
            const std::chrono::sys_days date = day + std::chrono::days(d);
            const std::string text = (iso ? isoDateText(date) : dateText(date)) + " ";
            std::memcpy(dates[d].data(), text.data(), std::min(text.size(), kDateChars));
        }
    }
    std::size_t maxLine() const { return kDateChars + 32 + static_cast<std::size_t>(source.columns) * (1 + kMaxFixed3Chars) + 2; }
    char* line(char* out, std::int64_t s) const
    {
        const std::uint64_t t = source.slotTime(s, period);
        const std::uint64_t d = std::min<std::uint64_t>(t / formats::kSecondsPerDay, dates.size() - 1);
        std::memcpy(out, dates[d].data(), kDateChars);
        out = appendTime(out + kDateChars, t - d * formats::kSecondsPerDay);
        for (int j = 0; j < source.columns; ++j) {
            *out++ = ';';
            const float v = source.value(s, j);
            if (v == formats::kNoValueMarker)
                continue;
            char* end = appendFixed3(out, v);
            if (end - out >= 4 && end[-4] == '.') // not for inf and nan
                end[-4] = separator;
            out = end;
        }
        *out++ = '\r';
        *out++ = '\n';
        return out;
    }
};

// The text of `count` slots from `first` at out, which has room for
// lines.maxLine() characters per slot. Returns the end of the text.
template <class Lines>
char* formatBlock(const Lines& lines, std::int64_t first, std::int64_t count, char* out)
{
    for (std::int64_t s = first; s < first + count; ++s)
        out = lines.line(out, s);
    return out;
}

// Calls the progress with at most about two hundred different positions.
class ProgressSteps {
public:
    ProgressSteps(const ExportProgress& progress, std::int64_t total)
        : m_progress(progress), m_total(total), m_step(std::max<std::int64_t>(1, total / 200))
    {
    }
    void report(std::int64_t done)
    {
        if (!m_progress || (done < m_next && done != m_total) || done == m_last)
            return;
        m_progress(done, m_total);
        m_last = done;
        m_next = done + m_step;
    }

private:
    const ExportProgress& m_progress;
    std::int64_t m_total;
    std::int64_t m_step;
    std::int64_t m_next = 0;
    std::int64_t m_last = -1;
};

std::string outOfMemory(const std::string& output)
{
    return "Файл \"" + output + "\" не записан: не хватает памяти.";
}

struct Blocks {
    std::int64_t slots;
    std::int64_t perBlock;

    std::int64_t count() const { return (slots + perBlock - 1) / perBlock; }
    std::int64_t first(std::int64_t b) const { return b * perBlock; }
    std::int64_t size(std::int64_t b) const { return std::min(perBlock, slots - b * perBlock); }
};

// The text buffers of an export in one region, taken by the calling thread
// before any block is made: room for the longest lines of a whole block in
// each, so that no buffer ever grows or moves, worker threads allocate
// nothing, and the pages that no text reaches are never touched.
class BlockBuffers {
public:
    bool allocate(std::size_t count, std::size_t bytesEach)
    {
        m_bytesEach = bytesEach;
        m_region.reset(new (std::nothrow) char[count * bytesEach]);
        return m_region != nullptr;
    }
    char* operator[](std::size_t k) const { return m_region.get() + k * m_bytesEach; }

private:
    std::unique_ptr<char[]> m_region;
    std::size_t m_bytesEach = 0;
};

// A block's text in one of the buffers.
struct BlockText {
    char* text = nullptr;
    std::size_t size = 0;
};

int workerCount(std::int64_t values, std::int64_t blocks)
{
    const std::int64_t paying = values / kValuesPerWorker;
    if (paying < 2)
        return 1;
    return static_cast<int>(std::min<std::int64_t>({paying, blocks, platform::usableCores(), kMaxWorkers}));
}

template <class Lines, class Output>
bool writeLines(const Lines& lines, std::int64_t slots, Output& output, ProgressSteps& steps,
                const std::string& outputPath, std::string* error)
{
    // A line is about ten characters per value.
    const std::size_t lineGuess = 24 + 10 * static_cast<std::size_t>(lines.source.columns);
    // At least some sixty blocks for a long file, so that the progress moves.
    const std::int64_t perBlock = std::min(static_cast<std::int64_t>(kBlockBytes / lineGuess), slots / 64);
    const Blocks blocks{slots, std::max<std::int64_t>(64, perBlock)};
    const std::size_t bytesEach = lines.maxLine() * static_cast<std::size_t>(blocks.perBlock);
    const int workers = workerCount(slots * lines.source.columns, blocks.count());
    // Worker threads format the blocks; the calling thread writes them in
    // order and moves the progress, so the callback runs on its thread only.
    auto make = [&](std::int64_t b, BlockText& t) {
        t.size = static_cast<std::size_t>(formatBlock(lines, blocks.first(b), blocks.size(b), t.text) - t.text);
        return true;
    };
    auto take = [&](std::int64_t b, BlockText& t) {
        if (!output.write(t.text, t.size, error))
            return false;
        // Blocks are written in order, and the workers format only later ones.
        lines.source.doneBefore(blocks.first(b) + blocks.size(b));
        steps.report(blocks.first(b) + blocks.size(b));
        return true;
    };
    BlockBuffers buffers;
    if (workers > 1 && buffers.allocate(2 * static_cast<std::size_t>(workers), bytesEach)) {
        std::vector<BlockText> ring(2 * static_cast<std::size_t>(workers));
        for (std::size_t k = 0; k < ring.size(); ++k)
            ring[k].text = buffers[k];
        const PipelineEnd end = runBlocksInOrder(blocks.count(), ring, workers, make, take);
        if (end != PipelineEnd::NoThread)
            return end == PipelineEnd::Done;
    }
    if (!buffers.allocate(1, bytesEach)) {
        *error = outOfMemory(outputPath);
        return false;
    }
    BlockText one{buffers[0], 0};
    return runBlocksInTurn(blocks.count(), one, make, take) == PipelineEnd::Done;
}

// A table cell: quoted when it holds the separator, a quote or a line break.
void appendCell(std::string& out, const std::string& text)
{
    if (text.find_first_of(";\"\r\n") == std::string::npos) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

std::string tableHeader(const TableLayout& layout)
{
    std::string h = "\xEF\xBB\xBF"; // the byte-order mark: spreadsheets then read UTF-8
    h += kDateColumnTitle;
    for (const std::string& title : layout.titles) {
        h += ';';
        appendCell(h, title);
    }
    h += "\r\n";
    return h;
}

// Any sink in the place of an output file.
struct SinkOutput {
    const ExportSink& sink;
    bool write(const char* data, std::size_t n, std::string* error) const { return sink(data, n, error); }
};

bool endsWithArh(const std::string& path)
{
    if (path.size() < 3)
        return false;
    const std::string_view tail(path.data() + path.size() - 3, 3);
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(tail[0]) == 'a' && lower(tail[1]) == 'r' && lower(tail[2]) == 'h';
}

} // namespace

std::int64_t exportPeriod(std::int64_t slots)
{
    if (slots <= 0)
        return 0;
    const float p = 86400.0f / static_cast<float>(slots);
    return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(p)));
}

std::string csvNameFor(const std::string& dayFilePath)
{
    return outputNameFor(dayFilePath, ExportFormat::Plain);
}

std::string outputNameFor(const std::string& dayFilePath, ExportFormat format)
{
    if (dayFilePath.size() < 3)
        return dayFilePath;
    static constexpr const char* kEndings[] = {"csv", "table.csv", "xlsx"};
    return dayFilePath.substr(0, dayFilePath.size() - 3) + kEndings[static_cast<int>(format)];
}

bool writeTable(const DaySource& source, const TableLayout& layout, const ExportOptions& options,
                const ExportSink& sink, std::string* error)
{
    const ExportProgress none;
    ProgressSteps steps(none, source.slots);
    SinkOutput output{sink};
    const std::string header = tableHeader(layout);
    return output.write(header.data(), header.size(), error)
           && writeLines(TableLines(source, exportPeriod(source.slots), options.decimalSeparator, layout.day,
                                    options.isoTime),
                         source.slots, output, steps, options.outputPath, error);
}

ExportResult exportDayFile(const std::string& path, const ExportProgress& progress)
{
    return exportDayFile(path, ExportOptions{}, progress);
}

ExportResult exportDayFile(const std::string& path, const ExportOptions& options,
                           const ExportProgress& progress)
{
    ExportResult r;
    if (path.empty()) {
        r.error = "Файл архива не выбран.";
        return r;
    }
    if (!endsWithArh(path)) {
        r.error = "Файл \"" + path
                  + "\" не экспортирован: имя файла архива должно оканчиваться на \"arh\".";
        return r;
    }
    r.outputPath = options.outputPath.empty() ? outputNameFor(path, options.format) : options.outputPath;

    // The workbook library takes the values as floats in memory; the text is
    // made from the file's own bytes.
    DaySource source;
    if (!readDaySource(path, source, &r.error, ValueAccess::Mapped))
        return r;
    // The titles are those of the whole file, the period that of the whole day.
    TableLayout layout;
    if (options.format != ExportFormat::Plain) {
        layout = tableLayoutFor(path, source, options.channelBasePath);
        const std::chrono::year_month_day known{std::chrono::year{options.year},
            std::chrono::month{static_cast<unsigned>(options.month)}, std::chrono::day{static_cast<unsigned>(options.day)}};
        if (options.year != 0 && known.ok())
            layout.day = std::chrono::sys_days{known};
        r.namedFromBase = layout.fromBase;
    }
    const std::int64_t period = exportPeriod(source.slots);
    if (!narrowDaySource(source, options.firstSlot, options.slotLimit, options.columns)) {
        r.error = "Файл \"" + path + "\" не экспортирован: в нём нет выбранной части дня.";
        return r;
    }
    if (!options.columns.empty() && !layout.titles.empty()) {
        std::vector<std::string> titles;
        for (int j : options.columns)
            titles.push_back(layout.titles[static_cast<std::size_t>(j)]);
        layout.titles = std::move(titles);
    }

    OutputFile output(r.outputPath);
    if (!output.create(&r.error))
        return r;

    // The progress moves about two hundred times whatever the line count.
    ProgressSteps steps(progress, source.slots);
    steps.report(0);
    bool written = false;
    if (options.format == ExportFormat::Plain) {
        written = writeLines(PlainLines{source, period}, source.slots, output, steps, r.outputPath, &r.error);
    } else if (options.format == ExportFormat::Table) {
        const std::string header = tableHeader(layout);
        written = output.write(header.data(), header.size(), &r.error)
                  && writeLines(TableLines(source, period, options.decimalSeparator, layout.day, options.isoTime),
                                source.slots, output, steps, r.outputPath, &r.error);
    } else {
        written = writeWorkbook(source, period, layout, output, r.outputPath,
                                [&](std::int64_t done) { steps.report(done); }, &r.error);
    }
    if (!written || !output.commit(&r.error))
        return r;
    steps.report(source.slots);
    r.lines = source.slots;
    r.columns = source.columns;
    r.period = period;
    return r;
}

} // namespace arkivo
