/* The floor of Arkivo's work, and a plain export to compare it with; both
   plain C, both writing a new file that is renamed at the end.
     export_floor floor DAYFILE OUT BYTES   reads the day file whole, writes BYTES
                                            bytes to OUT.part, renames it to OUT
     export_floor fprintf DAYFILE OUT       the default export, one fprintf per line */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static unsigned char* readWhole(const char* path, long* size)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return NULL;
    fseek(f, 0, SEEK_END);
    *size = ftell(f);
    fseek(f, 0, SEEK_SET);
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
    if (argc < 4)
        return 2;
    long size = 0;
    unsigned char* day = readWhole(argv[2], &size);
    if (!day || size < 18)
        return 1;
    char part[4096];
    snprintf(part, sizeof part, "%s.part", argv[3]);
    FILE* out = fopen(part, "wb");
    if (!out)
        return 1;
    if (strcmp(argv[1], "floor") == 0 && argc == 5) {
        size_t left = (size_t)strtoull(argv[4], NULL, 10);
        static char block[1 << 16];
        memset(block, '7', sizeof block);
        while (left > 0) {
            const size_t n = left < sizeof block ? left : sizeof block;
            if (fwrite(block, 1, n, out) != n)
                return 1;
            left -= n;
        }
    } else if (strcmp(argv[1], "fprintf") == 0) {
        const int c = (int16_t)(day[0] | day[1] << 8);
        if (c <= 0)
            return 1;
        const long head = 18 + 61L * c;
        const long slots = (size - head) / (4L * c);
        const float* v = (const float*)(day + head);
        const long period = (long)(86400.0f / (float)slots + 0.5f);
        for (long s = 0; s < slots; ++s) {
            const long t = s * period;
            fprintf(out, "%.2ld:%.2ld:%.2ld", t / 3600, t % 3600 / 60, t % 60);
            for (int j = 0; j < c; ++j) {
                float x;
                memcpy(&x, v + s * c + j, sizeof x);
                fprintf(out, ";%.3f", (double)x);
            }
            fputs("\r\n", out);
        }
    } else {
        return 2;
    }
    if (fclose(out) != 0 || rename(part, argv[3]) != 0)
        return 1;
    free(day);
    return 0;
}
