// Writes the seed corpus of every fuzz target from the formats themselves:
// the demo's channel base and display file, day files made by the day-file
// writer (whole, cut short, header only), and headless input.
//   fuzz_seeds DEMO_DIR OUT_DIR
#include "formats/day_file.h"
#include "formats/day_file_io.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Creates dir on demand, so a caller can name a target's folder without preparing it, and replaces
// an existing file of that name. Binary mode keeps line ends and zero bytes as given.
void put(const fs::path& dir, const std::string& name, const std::string& bytes)
{
    fs::create_directories(dir);
    std::ofstream(dir / name, std::ios::binary) << bytes;
}

// A file that cannot be opened gives an empty string, because the stream's iterator then equals
// the end iterator from the start.
std::string bytesOf(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// A day file as the writer makes it, with a few slots written.
std::string dayFile(const fs::path& scratch, int columns, int period)
{
    std::vector<formats::ArchiveDescriptor> descriptors(static_cast<std::size_t>(columns));
    for (int j = 0; j < columns; ++j) {
        descriptors[j].scaleLow = 0;
        descriptors[j].scaleHigh = 100 + j;
        descriptors[j].alarmHigh = 90;
        descriptors[j].decimals = static_cast<std::int8_t>(j % 3);
    }
    const std::string path = (scratch / "seed.arh").string();
    formats::SystemTime created{2026, 5, 0, 10, 0, 0, 0, 0};
    if (!formats::createDayFile(path, created, descriptors, period).ok())
        return {};
    {
        // The inner block ends the life of the open file before bytesOf() reads the same path;
        // inside it, slots 0 to 2 get 12.5 in every column.
        formats::DayFileOpen open = formats::openDayFile(path, formats::DayFile::Mode::Write);
        std::vector<float> values(static_cast<std::size_t>(columns), 12.5f);
        for (std::int64_t s = 0; s < 3; ++s)
            formats::writeSlot(open.file, columns, s, values, nullptr);
    }
    std::string bytes = bytesOf(path);
    fs::remove(path);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds DEMO_DIR OUT_DIR\n");
        return 2;
    }
    const fs::path demo = argv[1];
    const fs::path out = argv[2];
    fs::create_directories(out);

    const std::string base = bytesOf(demo / "chanel.bas");
    for (const char* t : {"station_channel_base", "editor_channel_base"}) {
        put(out / t, "demo.bas", base);
        // The + 1 keeps the newline in the seed. A base without a newline gives npos + 1 = 0, and
        // so an empty seed.
        put(out / t, "first_line.bas", base.substr(0, base.find('\n') + 1));
        put(out / t, "utf8.bas", "P1\\Давление/кПа(0.000,250.000)10.000;240.000[5.000|245.000]R>1<1#1$4096:2~a~выход~0~0~WORD\r\r\n");
    }
    put(out / "display_file", "demo.dat", bytesOf(demo / "display.dat"));

    const fs::path scratch = out / ".scratch";
    fs::create_directories(scratch);
    const std::string whole = dayFile(scratch, 2, 3600);   // the archive targets' own table
    const std::string other = dayFile(scratch, 3, 7200);   // another table and period
    for (const char* t : {"day_file_header", "archive_reload", "csv_export"}) {
        put(out / t, "whole.arh", whole);
        put(out / t, "other.arh", other);
        put(out / t, "cut.arh", whole.substr(0, whole.size() - 7));
        put(out / t, "header.arh", whole.substr(0, formats::kArchiveHeaderSize));
    }
    // The scratch folder lies inside OUT_DIR, so it is removed before it could be taken for one
    // more target's corpus.
    fs::remove_all(scratch);

    const fs::path h = out / "headless_commands";
    put(h, "commands.txt", "status\nset SP1 12.5\nset 2 -7\nset SP1 1e308\nack\nstop\nquit\n");
    // The literal is split after \x7f because the 5 that follows is a hex digit and would be read
    // as part of the escape.
    put(h, "keys.txt", "set 1 4\x7f" "5\r\x1b[A\x15stat\tus\n");
    // The length is given because the text holds zero bytes: without it the string would end after
    // "--for=5". The 34 bytes are the 33 written here plus the literal's own terminator.
    put(h, "options.txt", std::string("--for=5\0--settings\0/tmp/x.ini\0--\0", 34));
    const fs::path ini = out / "ini_settings";
    put(ini, "station.txt", "ComPort\n[Settings]\nStart_ON=1\nComPort=/dev/ttyUSB0\nBaudRate=9600\n");
    // The doubled backslashes put the escapes themselves into the file, so that decoding them is
    // left to the reader.
    put(ini, "quoted.txt", "Text\n[General]\nText=x\n\n[Settings]\r\n Text = \"@@x;\"\r\nLine%201=\"a,b\"\n"
        "T_period=\\x41\\0\\x31 \" padded \"\n");
    const fs::path m = out / "mqtt_state";
    put(m, "both.state", "values 2027-01-03 86400\njournal 51234\n");
    put(m, "journal.state", "journal 0\n");
    put(m, "cut.state", "values 2027-01-03 8640");
    put(m, "leap.state", "values 2024-02-29 2880\n");
    std::printf("seeds written under %s\n", out.c_str());
    return 0;
}
