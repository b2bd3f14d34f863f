#include "tools/archive_export/csv_export.h"

#include "formats/day_file.h"
#include "formats/day_file_io.h"
#include "formats/text_file.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace arkivo {

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Decimal digits of v at out, no sign, no padding.
char* appendUnsigned(char* out, std::uint64_t v)
{
    char tmp[20];
    char* p = tmp + sizeof tmp;
    while (v >= 100) {
        const unsigned pair = static_cast<unsigned>(v % 100) * 2;
        v /= 100;
        *--p = kDigitPairs[pair + 1];
        *--p = kDigitPairs[pair];
    }
    if (v >= 10) {
        const unsigned pair = static_cast<unsigned>(v) * 2;
        *--p = kDigitPairs[pair + 1];
        *--p = kDigitPairs[pair];
    } else {
        *--p = static_cast<char>('0' + v);
    }
    const std::size_t n = static_cast<std::size_t>(tmp + sizeof tmp - p);
    std::memcpy(out, p, n);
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

// An output file written under a temporary name beside the final one; it takes
// the final name only when every byte is out, so a failed export leaves an
// older text file as it was and no partial one behind.
class OutputFile {
public:
    explicit OutputFile(std::string finalPath)
        : m_final(std::move(finalPath)), m_temp(m_final + ".part")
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
        m_file = std::fopen(m_temp.c_str(), "wb");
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
    if (bits >> 31)
        *out++ = '-';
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

std::string formatCsvLines(std::span<const float> values, int columns, std::int64_t first,
                           std::int64_t count, std::int64_t period)
{
    std::string text;
    if (columns <= 0 || first < 0 || count <= 0)
        return text;
    const std::int64_t available = static_cast<std::int64_t>(values.size()) / columns;
    count = std::min(count, available - first);
    if (count <= 0)
        return text;
    text.resize(static_cast<std::size_t>(count) * maxLineChars(columns));
    char* out = text.data();
    for (std::int64_t s = first; s < first + count; ++s)
        out = appendLine(out, values.data() + s * columns, columns,
                         static_cast<std::uint64_t>(s * period));
    text.resize(static_cast<std::size_t>(out - text.data()));
    return text;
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
                  + " не экспортирован: имя не оканчивается на \"arh\", и текстовый файл "
                    "получил бы имя "
                  + quoted(csvNameFor(path)) + " вместо имени файла архива.";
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
    const std::size_t lineMax = maxLineChars(columns);
    const std::size_t bufferSize = std::max<std::size_t>(std::size_t{4} << 20, lineMax * 4);
    const std::unique_ptr<char[]> buffer(new char[bufferSize]);
    char* const begin = buffer.get();
    char* const limit = begin + bufferSize - lineMax;
    char* out = begin;

    // The progress moves about two hundred times whatever the line count.
    const std::int64_t step = std::max<std::int64_t>(1, slots / 200);
    std::int64_t nextReport = step;
    if (progress)
        progress(0, slots);
    for (std::int64_t s = 0; s < slots; ++s) {
        out = appendLine(out, values.data() + s * columns, columns,
                         static_cast<std::uint64_t>(s * period));
        if (out > limit) {
            if (!output.write(begin, static_cast<std::size_t>(out - begin), &r.error))
                return r;
            out = begin;
        }
        if (progress && s + 1 == nextReport && s + 1 < slots) {
            progress(s + 1, slots);
            nextReport += step;
        }
    }
    if (!output.write(begin, static_cast<std::size_t>(out - begin), &r.error))
        return r;
    if (!output.commit(&r.error))
        return r;
    if (progress)
        progress(slots, slots);
    r.lines = slots;
    r.columns = columns;
    r.period = period;
    return r;
}

} // namespace arkivo
