// Times the making of a full day file (T = 1, C = 17, about 5.9 MB) three ways:
//   Create          formats::createDayFile, a few large writes
//   value by value  one unbuffered write() per value, as a naive writer would
//   plain write     the same bytes already in memory, one write()
// and prints the times and their ratios. Usage: day_file_create_bench [directory]
#include "formats/day_file.h"
#include "formats/day_file_io.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

using namespace formats;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kColumns = 17;
constexpr int kPeriod = 1;
// Goes both to createDayFile and into the header built by fileImage; two different times would
// make the final comparison fail.
const SystemTime kCreated{2026, 12, 5, 18, 0, 1, 0, 0};

std::vector<ArchiveDescriptor> descriptors()
{
    // Scale and register differ per column (column 16 gets 116 and 4112), so descriptors written
    // in the wrong order would show up in the byte comparison.
    std::vector<ArchiveDescriptor> d(kColumns);
    for (int j = 0; j < kColumns; ++j) {
        d[static_cast<std::size_t>(j)].scaleHigh = 100 + j;
        d[static_cast<std::size_t>(j)].registerAddress = 4096 + j;
    }
    return d;
}

void die(const std::string& what)
{
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

void writeAll(int fd, const void* p, std::size_t n)
{
    // A short write counts as a failure and is not continued, so each call costs exactly one
    // system call, which is what the slow variant measures.
    if (::write(fd, p, n) != static_cast<ssize_t>(n))
        die("write failed");
}

// The file's bytes, built from the record encoders.
std::vector<std::uint8_t> fileImage(const std::vector<ArchiveDescriptor>& descs)
{
    std::vector<std::uint8_t> b;
    ArchiveHeader h;
    h.channelCount = kColumns;
    h.created = kCreated;
    const auto hb = encodeHeader(h);
    b.insert(b.end(), hb.begin(), hb.end());
    for (const auto& d : descs) {
        const auto db = encodeDescriptor(d);
        b.insert(b.end(), db.begin(), db.end());
    }
    const std::size_t values = static_cast<std::size_t>(slotsPerFile(kPeriod)) * kColumns;
    const std::vector<float> markers(values, kNoValueMarker);
    // The offset is taken before the resize and the data pointer after it, because growing the
    // vector may move its buffer.
    const std::size_t at = b.size();
    b.resize(at + 4 * values);
    encodeFloats(markers, b.data() + at);
    return b;
}

double secondsOf(const std::function<void()>& f)
{
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The best of n runs; the file is removed before each run.
double best(int n, const std::string& path, const std::function<void()>& f)
{
    // Larger than any real run, so the first measurement always replaces it.
    double t = 1e300;
    for (int i = 0; i < n; ++i) {
        ::unlink(path.c_str());
        // The minimum is the run least disturbed by other work on the machine. The unlink above is
        // outside the timing, and the last run's file stays on disk for the caller to read.
        t = std::min(t, secondsOf(f));
    }
    return t;
}

std::string fileBytes(const std::string& path)
{
    std::string s;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        die("cannot read " + path);
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    std::fclose(f);
    return s;
}

} // namespace

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    std::string dir;
    if (argc > 1) {
        dir = argv[1];
    } else {
        // mkdtemp writes the chosen name over the X characters, so it needs a modifiable string,
        // and the directory is taken from that same string afterwards.
        std::string pattern = (fs::temp_directory_path() / "day-file-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            die("cannot make a temporary directory");
        dir = pattern;
    }
    // All three variants write this one path in turn. In a directory given by the user, an
    // existing file of this name is deleted.
    const std::string path = (fs::path(dir) / "1812.arh").string();
    const auto descs = descriptors();
    const std::vector<std::uint8_t> image = fileImage(descs);
    // Checks the encoders against the library's size formula before any time is spent measuring.
    if (image.size() != expectedDayFileSize(kColumns, kPeriod))
        die("image size mismatch");

    const double create = best(5, path, [&] {
        const DayFileCreate c = createDayFile(path, kCreated, descs, kPeriod);
        if (!c.ok())
            die(c.errorText);
    });
    // Must be read before the next best() call, which removes the file first.
    const std::string created = fileBytes(path);

    // Opening and closing are timed here too, as in the value-by-value variant, but the bytes are
    // ready in memory, while createDayFile is timed from the descriptors on.
    const double plain = best(5, path, [&] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            die("open failed");
        writeAll(fd, image.data(), image.size());
        ::close(fd);
    });
    const std::string plainBytes = fileBytes(path);

    // One run is enough: it makes 1 + 17 + 1 468 817 write calls, so it takes long and chance
    // delays weigh little.
    const double valueByValue = best(1, path, [&] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            die("open failed");
        writeAll(fd, image.data(), kArchiveHeaderSize);
        for (int j = 0; j < kColumns; ++j)
            writeAll(fd, image.data() + kArchiveHeaderSize + j * kArchiveDescriptorSize, kArchiveDescriptorSize);
        // Has to match what encodeFloats makes of kNoValueMarker, or the comparison below ends the
        // program.
        const std::uint8_t marker[4] = {0x00, 0x9C, 0x2D, 0x46};
        const std::size_t values = static_cast<std::size_t>(slotsPerFile(kPeriod)) * kColumns;
        for (std::size_t i = 0; i < values; ++i)
            writeAll(fd, marker, 4);
        ::close(fd);
    });
    const std::string valueBytes = fileBytes(path);
    ::unlink(path.c_str());
    // fs::remove deletes a directory only when it is empty, hence the unlink before it. A
    // directory given by the user is kept.
    if (argc <= 1)
        fs::remove(dir);

    const std::string expected(image.begin(), image.end());
    // Comes before the printing, so times are shown only if all three ways produced the same
    // bytes.
    if (created != expected || plainBytes != expected || valueBytes != expected)
        die("the three files differ");

    std::printf("day file T = %d, C = %d: %zu bytes\n", kPeriod, kColumns, image.size());
    std::printf("  Create          %9.3f ms\n", create * 1e3);
    std::printf("  plain write     %9.3f ms\n", plain * 1e3);
    std::printf("  value by value  %9.3f ms\n", valueByValue * 1e3);
    // The two ratios read in opposite directions: here lower is better, and 6 ms against 3 ms
    // gives 2.00; in the next one higher is better.
    std::printf("  Create / plain write          %7.2f  (target: a small factor)\n", create / plain);
    std::printf("  value by value / Create       %7.1f  (target: at least 50)\n", valueByValue / create);
    return 0;
}
