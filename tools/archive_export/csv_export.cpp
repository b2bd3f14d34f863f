#include "tools/archive_export/csv_export.h"

#include "formats/day_file.h"
#include "formats/day_file_io.h"
#include "formats/text_file.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

namespace arkivo {

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The eight decimal digits of v < 10^8, zero-padded, as ASCII in memory
// order (the first digit in the lowest byte): four lanes of two digits worked
// on at once in one 64-bit number. Little-endian hosts only.
std::uint64_t eightDigits(std::uint32_t v)
{
    const std::uint64_t merged = (v / 10000) | (static_cast<std::uint64_t>(v % 10000) << 32);
    const std::uint64_t hundreds = ((merged * 10486) >> 20) & ((0x7FULL << 32) | 0x7FULL);
    const std::uint64_t pairs = ((merged - 100 * hundreds) << 16) + hundreds;
    std::uint64_t tens = (pairs * 103) >> 10;
    tens &= (0xFULL << 48) | (0xFULL << 32) | (0xFULL << 16) | 0xFULL;
    tens += (pairs - 10 * tens) << 8;
    return tens + 0x3030303030303030ULL;
}

int decimalDigits(std::uint64_t v)
{
    int n = 1;
    for (;;) {
        if (v < 10)
            return n;
        if (v < 100)
            return n + 1;
        if (v < 1000)
            return n + 2;
        if (v < 10000)
            return n + 3;
        v /= 10000;
        n += 4;
    }
}

// Decimal digits of v at out, no sign, no padding; written from the last digit
// back, two at a time.
char* appendUnsigned(char* out, std::uint64_t v)
{
    const int n = decimalDigits(v);
    char* p = out + n;
    if (v <= 0xFFFFFFFFu) {
        std::uint32_t w = static_cast<std::uint32_t>(v);
        while (w >= 100) {
            const std::uint32_t pair = (w % 100) * 2;
            w /= 100;
            p -= 2;
            p[0] = kDigitPairs[pair];
            p[1] = kDigitPairs[pair + 1];
        }
        if (w >= 10) {
            p[-2] = kDigitPairs[w * 2];
            p[-1] = kDigitPairs[w * 2 + 1];
        } else {
            p[-1] = static_cast<char>('0' + w);
        }
        return out + n;
    }
    while (v >= 100) {
        const unsigned pair = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        p -= 2;
        p[0] = kDigitPairs[pair];
        p[1] = kDigitPairs[pair + 1];
    }
    if (v >= 10) {
        p[-2] = kDigitPairs[v * 2];
        p[-1] = kDigitPairs[v * 2 + 1];
    } else {
        p[-1] = static_cast<char>('0' + v);
    }
    return out + n;
}

// At least two digits, as "%.2d" prints a number that is not negative.
char* appendTwoDigits(char* out, std::uint64_t v)
{
    if (v < 100) {
        out[0] = kDigitPairs[v * 2];
        out[1] = kDigitPairs[v * 2 + 1];
        return out + 2;
    }
    return appendUnsigned(out, v);
}

char* appendTime(char* out, std::uint64_t t)
{
    out = appendTwoDigits(out, t / 3600);
    *out++ = ':';
    out = appendTwoDigits(out, (t % 3600) / 60);
    *out++ = ':';
    return appendTwoDigits(out, t % 60);
}

// The longest line a slot can give: time, then per column ";" and a number.
std::size_t maxLineChars(int columns)
{
    return 64 + static_cast<std::size_t>(columns) * (1 + kMaxFixed3Chars) + 2;
}

char* appendLine(char* out, const float* slot, int columns, std::uint64_t t)
{
    out = appendTime(out, t);
    for (int j = 0; j < columns; ++j) {
        *out++ = ';';
        out = appendFixed3(out, slot[j]);
    }
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

bool endsWithArh(const std::string& path)
{
    if (path.size() < 3)
        return false;
    const std::string_view tail(path.data() + path.size() - 3, 3);
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(tail[0]) == 'a' && lower(tail[1]) == 'r' && lower(tail[2]) == 'h';
}

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// Lines per block of text and the most blocks of one export: a block is
// formatted by one thread and written in one write.
constexpr std::int64_t kLinesPerBlock = 2048;
constexpr std::int64_t kMaxBlocks = 32;
// Below this many values one thread formats faster than several start.
constexpr std::int64_t kValuesForThreads = 200000;
constexpr int kMaxWorkers = 8;

// A growing text buffer that never fills memory it does not use.
class TextBuffer {
public:
    // Room for n more characters at end(); false when memory ran out.
    bool reserve(std::size_t n)
    {
        if (m_capacity - m_size >= n)
            return true;
        const std::size_t capacity = std::max(m_capacity * 2, m_size + n);
        char* grown = new (std::nothrow) char[capacity];
        if (!grown)
            return false;
        if (m_size)
            std::memcpy(grown, m_data.get(), m_size);
        m_data.reset(grown);
        m_capacity = capacity;
        return true;
    }
    char* end() { return m_data.get() + m_size; }
    void setEnd(char* e) { m_size = static_cast<std::size_t>(e - m_data.get()); }
    const char* data() const { return m_data.get(); }
    std::size_t size() const { return m_size; }
    void release()
    {
        m_data.reset();
        m_size = m_capacity = 0;
    }

private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
};

struct Block {
    std::int64_t first = 0;
    std::int64_t count = 0;
    TextBuffer text;
    bool done = false; // under the pool's mutex
    bool failed = false;
};

struct ExportText {
    const float* values;
    int columns;
    std::int64_t period;

    // Formats the block's lines; adds to linesDone every few hundred lines.
    bool format(Block& block, std::atomic<std::int64_t>* linesDone) const
    {
        const std::size_t lineMax = maxLineChars(columns);
        // A first guess of the size: about ten characters per value.
        if (!block.text.reserve(static_cast<std::size_t>(block.count) * (12 + 10 * columns) + lineMax))
            return false;
        std::int64_t pending = 0;
        for (std::int64_t s = block.first; s < block.first + block.count; ++s) {
            if (!block.text.reserve(lineMax))
                return false;
            block.text.setEnd(appendLine(block.text.end(), values + s * columns, columns,
                                         static_cast<std::uint64_t>(s * period)));
            if (linesDone && ++pending == 256) {
                linesDone->fetch_add(pending, std::memory_order_relaxed);
                pending = 0;
            }
        }
        if (linesDone)
            linesDone->fetch_add(pending, std::memory_order_relaxed);
        return true;
    }
};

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

int workerCount(std::int64_t blocks, std::int64_t values)
{
    if (values < kValuesForThreads)
        return 1;
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<int>(std::min<std::int64_t>({blocks, cores, kMaxWorkers}));
}

// An output file written under a temporary name beside the final one; it takes
// the final name only when every byte is out, so a failed export leaves an
// older text file as it was and no partial one behind.
class OutputFile {
public:
    explicit OutputFile(std::string finalPath)
        : m_final(std::move(finalPath)),
          m_temp(m_final + "." + std::to_string(::getpid()) + ".part")
    {
    }
    ~OutputFile()
    {
        if (m_file) {
            std::fclose(m_file);
            std::remove(m_temp.c_str());
        }
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool open(std::string* error)
    {
        // Exclusive: two exports of the same file never share a temporary file.
        m_file = std::fopen(m_temp.c_str(), "wbx");
        if (!m_file && errno == EEXIST && ::unlink(m_temp.c_str()) == 0)
            m_file = std::fopen(m_temp.c_str(), "wbx");
        if (!m_file) {
            *error = formats::fileErrorText("создать", m_final, errno);
            return false;
        }
        std::setvbuf(m_file, nullptr, _IONBF, 0);
        return true;
    }
    bool write(const char* data, std::size_t n, std::string* error)
    {
        if (n == 0)
            return true;
        if (std::fwrite(data, 1, n, m_file) != n) {
            *error = formats::fileErrorText("записать", m_final, errno);
            return false;
        }
        return true;
    }
    bool commit(std::string* error)
    {
        std::FILE* f = m_file;
        m_file = nullptr;
        if (std::fclose(f) != 0) {
            *error = formats::fileErrorText("записать", m_final, errno);
            std::remove(m_temp.c_str());
            return false;
        }
        if (std::rename(m_temp.c_str(), m_final.c_str()) != 0) {
            *error = formats::fileErrorText("создать", m_final, errno);
            std::remove(m_temp.c_str());
            return false;
        }
        return true;
    }

private:
    std::string m_final;
    std::string m_temp;
    std::FILE* m_file = nullptr;
};


// Worker threads format the blocks, taking the next free one each; the calling
// thread writes them in order as they are done and moves the progress, so the
// progress callback runs on the caller's thread only.
bool formatInParallel(const ExportText& text, std::vector<Block>& blocks, int workers,
                      OutputFile& output, ProgressSteps& steps, std::string* error)
{
    std::mutex mutex;
    std::condition_variable blockDone;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> linesDone{0};
    {
        auto work = [&] {
            for (std::size_t b = next.fetch_add(1); b < blocks.size() && !stop.load();
                 b = next.fetch_add(1)) {
                const bool ok = text.format(blocks[b], &linesDone);
                {
                    const std::lock_guard lock(mutex);
                    blocks[b].done = true;
                    blocks[b].failed = !ok;
                }
                blockDone.notify_all();
            }
        };
        std::vector<std::jthread> pool;
        pool.reserve(static_cast<std::size_t>(workers));
        try {
            for (int w = 0; w < workers; ++w)
                pool.emplace_back(work);
        } catch (const std::system_error&) {
            // The system gave fewer threads than asked: the ones started do
            // the work, and with none this thread formats every block first.
            if (pool.empty())
                work();
        }

        bool ok = true;
        for (Block& block : blocks) {
            {
                std::unique_lock lock(mutex);
                while (!block.done) {
                    blockDone.wait_for(lock, std::chrono::milliseconds(20));
                    lock.unlock();
                    steps.report(linesDone.load(std::memory_order_relaxed));
                    lock.lock();
                }
                ok = !block.failed;
            }
            if (ok)
                ok = output.write(block.text.data(), block.text.size(), error);
            block.text.release();
            if (!ok)
                break;
            steps.report(block.first + block.count);
        }
        if (!ok) {
            stop.store(true);
            return false; // the pool joins here
        }
    }
    return true;
}

} // namespace

char* appendFixed3(char* out, float value)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t exponent = (bits >> 23) & 0xFF;
    const std::uint32_t fraction = bits & 0x7FFFFF;

    // value = m · 2^e exactly; the thousandths are m · 1000 · 2^e rounded to
    // the nearest integer, ties to even, as printf rounds the exact binary value.
    std::uint64_t m;
    int e;
    if (exponent == 0xFF) {
        return std::to_chars(out, out + kMaxFixed3Chars, static_cast<double>(value),
                             std::chars_format::fixed, 3).ptr;
    }
    if (exponent == 0) {
        m = fraction;
        e = -149;
    } else {
        m = fraction | 0x800000u;
        e = static_cast<int>(exponent) - 150;
    }
    const std::uint64_t q = m * 1000; // below 2^34
    std::uint64_t thousandths;
    if (e >= 0) {
        if (e > 29) // q · 2^e would not fit in 63 bits
            return std::to_chars(out, out + kMaxFixed3Chars, static_cast<double>(value),
                                 std::chars_format::fixed, 3).ptr;
        thousandths = q << e;
    } else {
        const int k = -e;
        if (k >= 35) {
            thousandths = 0; // q < 2^34 ≤ half of 2^k
        } else {
            thousandths = q >> k;
            const std::uint64_t rest = q & ((std::uint64_t{1} << k) - 1);
            const std::uint64_t half = std::uint64_t{1} << (k - 1);
            if (rest > half || (rest == half && (thousandths & 1)))
                ++thousandths;
        }
    }
    *out = '-';
    out += bits >> 31;
    if (std::endian::native == std::endian::little && thousandths < 100000000) {
        // The usual case, below 100000: all eight digits at once, then the
        // leading zeros of the whole part dropped and the point put in.
        const std::uint32_t whole = static_cast<std::uint32_t>(thousandths / 1000);
        const int wholeDigits = 1 + (whole >= 10) + (whole >= 100) + (whole >= 1000) + (whole >= 10000);
        const std::uint64_t digits = eightDigits(static_cast<std::uint32_t>(thousandths));
        const std::uint64_t lead = digits >> (8 * (5 - wholeDigits));
        std::memcpy(out, &lead, 8);
        const std::uint32_t tail = '.' | static_cast<std::uint32_t>(digits >> 40) << 8;
        std::memcpy(out + wholeDigits, &tail, 4);
        return out + wholeDigits + 4;
    }
    out = appendUnsigned(out, thousandths / 1000);
    const unsigned frac = static_cast<unsigned>(thousandths % 1000);
    out[0] = '.';
    out[1] = static_cast<char>('0' + frac / 100);
    out[2] = kDigitPairs[(frac % 100) * 2];
    out[3] = kDigitPairs[(frac % 100) * 2 + 1];
    return out + 4;
}

std::int64_t exportPeriod(std::int64_t slots)
{
    if (slots <= 0)
        return 0;
    const float p = 86400.0f / static_cast<float>(slots);
    return static_cast<std::int64_t>(std::nearbyint(static_cast<double>(p)));
}

std::string csvNameFor(const std::string& dayFilePath)
{
    if (dayFilePath.size() < 3)
        return dayFilePath;
    return dayFilePath.substr(0, dayFilePath.size() - 3) + "csv";
}

ExportResult exportDayFile(const std::string& path, const ExportProgress& progress)
{
    ExportResult r;
    if (path.empty()) {
        r.error = "Файл архива не выбран.";
        return r;
    }
    if (!endsWithArh(path)) {
        r.error = "Файл " + quoted(path)
                  + " не экспортирован: имя файла архива должно оканчиваться на \"arh\".";
        return r;
    }
    r.outputPath = csvNameFor(path);

    // The value area, read at once; the day file is closed before any writing.
    std::vector<float> values;
    std::int64_t slots = 0;
    int columns = 0;
    {
        formats::DayFileOpen opened = formats::openDayFile(path, formats::DayFile::Mode::Read);
        if (!opened.ok()) {
            r.error = opened.errorText;
            return r;
        }
        const formats::DayFileHeaderRead header = formats::readDayFileHeader(opened.file);
        if (!header.ok()) {
            r.error = header.errorText;
            return r;
        }
        columns = header.header.channelCount;
        const std::uint64_t size = opened.file.size();
        const std::uint64_t area = formats::valueAreaOffset(columns);
        slots = formats::wholeSlotsInFile(size, columns);
        if (slots <= 0) {
            r.error = "Файл " + quoted(path) + " не экспортирован: в нём нет ни одного полного среза ("
                      + std::to_string(size) + " байт при заголовке и описаниях каналов в "
                      + std::to_string(area) + " байт, " + std::to_string(columns)
                      + " столбцов по 4 байта).";
            return r;
        }
        const std::size_t count = static_cast<std::size_t>(slots) * static_cast<std::size_t>(columns);
        try {
            values.resize(count);
        } catch (const std::bad_alloc&) {
            r.error = "Файл " + quoted(path) + " не экспортирован: не хватает памяти для "
                      + std::to_string(count * 4) + " байт значений.";
            return r;
        }
        std::string readError;
        if constexpr (std::endian::native == std::endian::little) {
            const std::span<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(values.data()),
                                                count * sizeof(float));
            if (!opened.file.readAt(area, bytes, &readError)) {
                r.error = readError;
                return r;
            }
        } else {
            std::vector<std::uint8_t> bytes(count * sizeof(float));
            if (!opened.file.readAt(area, bytes, &readError)) {
                r.error = readError;
                return r;
            }
            formats::decodeFloats(bytes.data(), values);
        }
    }

    OutputFile output(r.outputPath);
    if (!output.open(&r.error))
        return r;

    const std::int64_t period = exportPeriod(slots);
    const ExportText text{values.data(), columns, period};
    const std::int64_t blockCount = std::clamp<std::int64_t>(slots / kLinesPerBlock, 1, kMaxBlocks);
    std::vector<Block> blocks(static_cast<std::size_t>(blockCount));
    for (std::int64_t b = 0; b < blockCount; ++b) {
        blocks[static_cast<std::size_t>(b)].first = slots * b / blockCount;
        blocks[static_cast<std::size_t>(b)].count =
            slots * (b + 1) / blockCount - slots * b / blockCount;
    }

    // The progress moves about two hundred times whatever the line count.
    ProgressSteps steps(progress, slots);
    steps.report(0);
    const int workers = workerCount(blockCount, slots * columns);
    if (workers <= 1) {
        for (Block& block : blocks) {
            if (!text.format(block, nullptr)) {
                r.error = "Файл " + quoted(r.outputPath) + " не записан: не хватает памяти.";
                return r;
            }
            if (!output.write(block.text.data(), block.text.size(), &r.error))
                return r;
            block.text.release();
            steps.report(block.first + block.count);
        }
    } else if (!formatInParallel(text, blocks, workers, output, steps, &r.error)) {
        if (r.error.empty())
            r.error = "Файл " + quoted(r.outputPath) + " не записан: не хватает памяти.";
        return r;
    }
    if (!output.commit(&r.error))
        return r;
    steps.report(slots);
    r.lines = slots;
    r.columns = columns;
    r.period = period;
    return r;
}

} // namespace arkivo
