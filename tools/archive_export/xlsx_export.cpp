#include "tools/archive_export/xlsx_export.h"

#include "formats/day_file.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <mutex>

#include <dlfcn.h>

namespace arkivo {

namespace {

// Spreadsheet dates count days from 30 December 1899.
constexpr std::chrono::sys_days kSerialEpoch{std::chrono::year{1899} / 12 / 30};
constexpr double kDateColumnWidth = 20;
constexpr int kRowsPerReport = 1024;
constexpr int kMaxDecimals = 10;

// The number a cell holds: the value rounded to the decimals that the table
// export prints (three, or the channel's own when it has more), so the
// workbook and the CSV of a day agree. A float times 10^6 is exact in a
// double, so the rounding is that of the exact binary value, as printf's.
double cellValue(float v, int decimals)
{
    static constexpr double kScale[] = {1e3, 1e4, 1e5, 1e6};
    if (decimals > 6) {
        char buf[32];
        const auto printed = std::to_chars(buf, buf + sizeof buf, v);
        double d = v;
        std::from_chars(buf, printed.ptr, d);
        return d;
    }
    const double scale = kScale[std::max(decimals, 3) - 3];
    return std::nearbyint(static_cast<double>(v) * scale) / scale;
}

// The width of a column in characters: its title or a number of its decimals.
double columnWidth(const std::string& title, int decimals)
{
    std::size_t chars = 0;
    for (unsigned char c : title)
        chars += (c & 0xC0) != 0x80; // UTF-8: count the first byte of each character
    // A title of 5 characters over 3 decimals gives max(5, 11) + 2 = 13; a title of 70 is cut to
    // 60 and gives 62, and wraps.
    return static_cast<double>(std::clamp<std::size_t>(std::max<std::size_t>(chars, 8 + decimals), 8, 60)) + 2;
}

std::string numberFormat(int decimals)
{
    return decimals <= 0 ? "0" : "0." + std::string(static_cast<std::size_t>(decimals), '0');
}

// The workbook library is loaded when a workbook is first written, not at the
// start of every Arkivo: it brings a cryptography library along whose loading
// alone costs more than exporting a small day file.
struct Library {
    decltype(&::workbook_new_opt) workbook_new_opt = nullptr;
    decltype(&::workbook_add_worksheet) workbook_add_worksheet = nullptr;
    decltype(&::workbook_add_format) workbook_add_format = nullptr;
    decltype(&::workbook_close) workbook_close = nullptr;
    decltype(&::format_set_bold) format_set_bold = nullptr;
    decltype(&::format_set_text_wrap) format_set_text_wrap = nullptr;
    decltype(&::format_set_num_format) format_set_num_format = nullptr;
    decltype(&::worksheet_set_column) worksheet_set_column = nullptr;
    decltype(&::worksheet_freeze_panes) worksheet_freeze_panes = nullptr;
    decltype(&::worksheet_write_string) worksheet_write_string = nullptr;
    decltype(&::worksheet_write_number) worksheet_write_number = nullptr;
    decltype(&::lxw_strerror) lxw_strerror = nullptr;
    std::string error; // empty when every function was found
};

template <class F>
bool bind(void* handle, const char* name, F& f)
{
    f = reinterpret_cast<F>(::dlsym(handle, name));
    return f != nullptr;
}

const Library& library()
{
    static Library lib;
    static std::once_flag loaded;
    std::call_once(loaded, [] {
        void* h = ::dlopen(XLSXWRITER_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* why = ::dlerror();
            lib.error = std::string("не загружается библиотека " XLSXWRITER_SONAME ": ") + (why ? why : "");
            return;
        }
        const bool all = bind(h, "workbook_new_opt", lib.workbook_new_opt)
                         && bind(h, "workbook_add_worksheet", lib.workbook_add_worksheet)
                         && bind(h, "workbook_add_format", lib.workbook_add_format)
                         && bind(h, "workbook_close", lib.workbook_close)
                         && bind(h, "format_set_bold", lib.format_set_bold)
                         && bind(h, "format_set_text_wrap", lib.format_set_text_wrap)
                         && bind(h, "format_set_num_format", lib.format_set_num_format)
                         && bind(h, "worksheet_set_column", lib.worksheet_set_column)
                         && bind(h, "worksheet_freeze_panes", lib.worksheet_freeze_panes)
                         && bind(h, "worksheet_write_string", lib.worksheet_write_string)
                         && bind(h, "worksheet_write_number", lib.worksheet_write_number)
                         && bind(h, "lxw_strerror", lib.lxw_strerror);
        if (!all)
            lib.error = "в библиотеке " XLSXWRITER_SONAME " нет нужных функций";
    });
    return lib;
}

class Workbook {
public:
    Workbook(const Library& lib, const std::string& path) : m_lib(lib)
    {
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;
        m_book = m_lib.workbook_new_opt(path.c_str(), &options);
    }
    ~Workbook()
    {
        if (m_book)
            m_lib.workbook_close(m_book);
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    lxw_workbook* get() const { return m_book; }
    lxw_error close()
    {
        const lxw_error e = m_lib.workbook_close(m_book);
        m_book = nullptr;
        return e;
    }

private:
    const Library& m_lib;
    lxw_workbook* m_book = nullptr;
};

} // namespace

bool writeWorkbook(const DaySource& source, std::int64_t period, const TableLayout& layout,
                   const std::string& path, const std::string& outputPath,
                   const std::function<void(std::int64_t)>& rowsDone, std::string* error)
{
    const auto failed = [&](const char* why) {
        *error = "Файл \"" + outputPath + "\" не записан: " + why + ".";
        return false;
    };
    const Library& lib = library();
    if (!lib.error.empty())
        return failed(lib.error.c_str());
    Workbook book(lib, path);
    if (!book.get())
        return failed("библиотека книг не создала файл");
    lxw_worksheet* sheet = lib.workbook_add_worksheet(book.get(), dateText(layout.day).c_str());
    lxw_format* title = lib.workbook_add_format(book.get());
    lxw_format* dateTime = lib.workbook_add_format(book.get());
    if (!sheet || !title || !dateTime)
        return failed("не хватает памяти");
    lib.format_set_bold(title);
    lib.format_set_text_wrap(title);
    lib.format_set_num_format(dateTime, "dd.mm.yyyy hh:mm:ss");

    // One format per number of decimals: the library remembers the style of
    // a format only when no equal one was used before it, and looks an equal
    // one up by hashing it again for every cell.
    std::array<lxw_format*, kMaxDecimals + 1> byDecimals{};
    std::vector<lxw_format*> numbers;
    std::vector<int> decimalsOf;
    lib.worksheet_set_column(sheet, 0, 0, kDateColumnWidth, dateTime);
    for (int j = 0; j < source.columns; ++j) {
        const int decimals =
            std::clamp<int>(source.descriptors[static_cast<std::size_t>(j)].decimals, 0, kMaxDecimals);
        lxw_format*& f = byDecimals[static_cast<std::size_t>(decimals)];
        if (!f) {
            f = lib.workbook_add_format(book.get());
            if (!f)
                return failed("не хватает памяти");
            lib.format_set_num_format(f, numberFormat(decimals).c_str());
        }
        numbers.push_back(f);
        decimalsOf.push_back(decimals);
        const auto col = static_cast<lxw_col_t>(j + 1);
        lib.worksheet_set_column(sheet, col, col, columnWidth(layout.titles[static_cast<std::size_t>(j)], decimals), f);
    }
    lib.worksheet_freeze_panes(sheet, 1, 0);

    lib.worksheet_write_string(sheet, 0, 0, kDateColumnTitle, title);
    for (int j = 0; j < source.columns; ++j)
        lib.worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(j + 1),
                               layout.titles[static_cast<std::size_t>(j)].c_str(), title);

    const double firstDay = static_cast<double>((layout.day - kSerialEpoch).count());
    for (std::int64_t s = 0; s < source.slots; ++s) {
        const auto row = static_cast<lxw_row_t>(s + 1);
        const double when = firstDay + static_cast<double>(source.slotTime(s, period)) / formats::kSecondsPerDay;
        if (lib.worksheet_write_number(sheet, row, 0, when, dateTime) != LXW_NO_ERROR)
            return failed("лист не принял строку");
        const float* v = source.slot(s);
        for (int j = 0; j < source.columns; ++j) {
            if (v[j] == formats::kNoValueMarker || !std::isfinite(v[j]))
                continue;
            lib.worksheet_write_number(sheet, row, static_cast<lxw_col_t>(j + 1), cellValue(v[j], decimalsOf[static_cast<std::size_t>(j)]),
                                   numbers[static_cast<std::size_t>(j)]);
        }
        if (rowsDone && (s + 1) % kRowsPerReport == 0)
            rowsDone(s + 1);
    }
    const lxw_error closed = book.close();
    if (closed != LXW_NO_ERROR)
        return failed(lib.lxw_strerror(closed));
    return true;
}

} // namespace arkivo
