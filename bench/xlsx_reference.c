/* xlsx_reference DAYFILE OUT: the cells of Arkivo's workbook written by the
   libxlsxwriter library, to compare size and time with: a bold wrapped title
   row, date and time in the first column, each value rounded as Arkivo
   rounds it (to its decimals, at least three places) with a format of its
   decimals, no cell for an unwritten slot, the title row frozen. */
#include <xlsxwriter.h>

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A day file is an 18-byte header, 61 bytes of description for each column, then the slots, each
   one float per column. With 8 columns the slots begin at byte 18 + 61 * 8 = 506. */
enum { kHeader = 18, kDescriptor = 61, kMaxDecimals = 10 };

static unsigned char* readWhole(const char* path, long* size)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return NULL;
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
    /* The extra byte keeps the request above zero for an empty file, where malloc(0) may return
       NULL and look like a failure. The caller frees the buffer. */
    unsigned char* b = malloc((size_t)*size + 1);
    if (!b || fread(b, 1, (size_t)*size, f) != (size_t)*size) {
        fclose(f);
        return NULL;
    }
    fclose(f);
    return b;
}

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    long size = 0;
    unsigned char* day = readWhole(argv[1], &size);
    if (!day || size < kHeader)
        return 1;
    /* Low byte first. The cast to 16 signed bits turns FF FF into -1, which the next check
       rejects. */
    const int c = (int16_t)(day[0] | day[1] << 8);
    if (c <= 0 || size < kHeader + (long)kDescriptor * c)
        return 1;
    const long head = kHeader + (long)kDescriptor * c;
    /* The integer division leaves out an incomplete last slot. For 8 columns a slot takes 32
       bytes, so 46080 bytes after the head give 1440 slots and a period of 60 s. */
    const long slots = (size - head) / (4L * c);
    const long period = (long)(86400.0f / (float)slots + 0.5f);
    const int year = day[2] | day[3] << 8, month = day[4] | day[5] << 8, mday = day[8] | day[9] << 8;

    lxw_workbook_options options = {.constant_memory = LXW_TRUE, .tmpdir = NULL};
    lxw_workbook* book = workbook_new_opt(argv[2], &options);
    lxw_worksheet* sheet = workbook_add_worksheet(book, NULL);
    lxw_format* title = workbook_add_format(book);
    format_set_bold(title);
    format_set_text_wrap(title);
    lxw_format* when = workbook_add_format(book);
    format_set_num_format(when, "dd.mm.yyyy hh:mm:ss");
    lxw_format* number[kMaxDecimals + 1];
    char pattern[16] = "0.";
    /* The pattern gains one zero per pass: "0.0", "0.00" and so on. Zero decimals take "0", since
       "0." would show a bare point. */
    for (int d = 0; d <= kMaxDecimals; ++d) {
        number[d] = workbook_add_format(book);
        if (d > 0)
            pattern[2 + d - 1] = '0', pattern[2 + d] = '\0';
        format_set_num_format(number[d], d == 0 ? "0" : pattern);
    }
    int* decimals = malloc(sizeof(int) * (size_t)c);
    worksheet_set_column(sheet, 0, 0, 20, when);
    worksheet_write_string(sheet, 0, 0, "Дата и время", title);
    for (int j = 0; j < c; ++j) {
        /* The last byte of the descriptor, read as signed: 0xFF is -1 and becomes 0, while 12 is
           cut to 10, the last format there is. */
        int d = (signed char)day[kHeader + kDescriptor * j + 60];
        decimals[j] = d < 0 ? 0 : d > kMaxDecimals ? kMaxDecimals : d;
        char name[32];
        snprintf(name, sizeof name, "Канал %d", j + 1);
        worksheet_set_column(sheet, (lxw_col_t)(j + 1), (lxw_col_t)(j + 1), 10 + decimals[j], number[decimals[j]]);
        worksheet_write_string(sheet, 0, (lxw_col_t)(j + 1), name, title);
    }
    worksheet_freeze_panes(sheet, 1, 0);

    lxw_datetime first = {year, month, mday, 0, 0, 0};
    const double day0 = lxw_datetime_to_excel_datetime(&first);
    for (long s = 0; s < slots; ++s) {
        const lxw_row_t row = (lxw_row_t)(s + 1);
        worksheet_write_number(sheet, row, 0, day0 + (double)(s * period) / 86400.0, when);
        for (int j = 0; j < c; ++j) {
            float x;
            /* Copied, because the offset need not be a multiple of 4 (506 is not). */
            memcpy(&x, day + head + 4 * (s * c + j), sizeof x);
            if (x == 11111.0f || !isfinite(x))
                continue;
            /* With one decimal, 12.34567 is stored as 12.346 and shown as 12.3. */
            const int places = decimals[j] > 3 ? decimals[j] : 3;
            const double scale = pow(10.0, places);
            worksheet_write_number(sheet, row, (lxw_col_t)(j + 1), nearbyint((double)x * scale) / scale,
                                   number[decimals[j]]);
        }
    }
    free(decimals);
    free(day);
    return workbook_close(book) == LXW_NO_ERROR ? 0 : 1;
}
