/* The floor of a recording station's work: a plain libmodbus client that
 * makes the same requests as the station, once a second, and writes one slot
 * of 4-byte values into a day-sized file with one pwrite, nothing else.
 *
 * Usage: station_at_work_floor [--frame-gap] TTY BAUD HOST PORT FILE SLOT_BYTES SECONDS REQUEST...
 * REQUEST is LINE:UNIT:FUNCTION:START:COUNT, LINE "rtu" or "tcp", FUNCTION 3 or 4.
 * With --frame-gap, each reply on the serial line is followed by a wait for
 * the silence of 3.5 characters that ends an RTU frame (bytes in it are read
 * and the wait begins again), as a master that tells a whole reply from one
 * with bytes behind it must; libmodbus alone returns at the reply's last byte.
 * Prints the requests that failed, once at the end. */
#include <modbus/modbus.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

struct request {
    int tcp;
    int unit;
    int function;
    int start;
    int count;
};

static int parse_request(const char* text, struct request* r)
{
    char line[4];
    if (sscanf(text, "%3[a-z]:%d:%d:%d:%d", line, &r->unit, &r->function, &r->start, &r->count) != 5)
        return -1;
    r->tcp = strcmp(line, "tcp") == 0;
    if ((!r->tcp && strcmp(line, "rtu") != 0) || (r->function != 3 && r->function != 4) || r->count < 1
        || r->count > MODBUS_MAX_READ_REGISTERS)
        return -1;
    return 0;
}

/* Waits until the line has been silent for gap_ms, reading what comes meanwhile. */
static void wait_for_silence(int fd, int gap_ms)
{
    unsigned char scratch[256];
    struct pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, gap_ms) > 0 && read(fd, scratch, sizeof scratch) > 0) {
    }
}

int main(int argc, char** argv)
{
    const int frame_gap = argc > 1 && strcmp(argv[1], "--frame-gap") == 0;
    if (frame_gap) {
        --argc;
        ++argv;
    }
    if (argc < 9) {
        fprintf(stderr,
            "usage: %s [--frame-gap] TTY BAUD HOST PORT FILE SLOT_BYTES SECONDS LINE:UNIT:FUNCTION:START:COUNT...\n",
            argv[0]);
        return 2;
    }
    const int baud = atoi(argv[2]);
    const int port = atoi(argv[4]);
    const int slot_bytes = atoi(argv[6]);
    const int seconds = atoi(argv[7]);
    const int n = argc - 8;
    /* 3.5 characters of 11 bits, 1.75 ms above 19200 baud, in whole milliseconds rounded up. */
    const int gap_us = baud > 19200 || baud <= 0 ? 1750 : (35 * 11 * 100000 + baud - 1) / baud;
    const int gap_ms = (gap_us + 999) / 1000;
    struct request* requests = calloc((size_t)n, sizeof *requests);
    for (int i = 0; i < n; ++i)
        if (parse_request(argv[8 + i], &requests[i]) != 0) {
            fprintf(stderr, "bad request: %s\n", argv[8 + i]);
            return 2;
        }

    modbus_t* rtu = modbus_new_rtu(argv[1], baud, 'N', 8, 1);
    modbus_t* tcp = modbus_new_tcp(argv[3], port);
    if (!rtu || !tcp || modbus_connect(rtu) != 0 || modbus_connect(tcp) != 0) {
        fprintf(stderr, "no link: %s\n", modbus_strerror(errno));
        return 1;
    }
    /* The station's reply window. */
    modbus_set_response_timeout(rtu, 0, 100000);
    modbus_set_response_timeout(tcp, 0, 100000);

    const int fd = open(argv[5], O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        perror(argv[5]);
        return 1;
    }
    uint16_t regs[MODBUS_MAX_READ_REGISTERS];
    float* slot = calloc((size_t)slot_bytes / 4 + 1, sizeof *slot);
    long failed = 0;
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    for (int s = 0; s < seconds; ++s) {
        int filled = 0;
        for (int i = 0; i < n; ++i) {
            const struct request* r = &requests[i];
            modbus_t* ctx = r->tcp ? tcp : rtu;
            modbus_set_slave(ctx, r->unit);
            const int got = r->function == 3 ? modbus_read_registers(ctx, r->start, r->count, regs)
                                             : modbus_read_input_registers(ctx, r->start, r->count, regs);
            if (frame_gap && !r->tcp)
                wait_for_silence(modbus_get_socket(rtu), gap_ms);
            if (got != r->count) {
                ++failed;
                continue;
            }
            for (int k = 0; k < got && filled < slot_bytes / 4; ++k)
                slot[filled++] = (float)regs[k];
        }
        if (pwrite(fd, slot, (size_t)slot_bytes, (off_t)(18 + (long)s * slot_bytes)) != slot_bytes) {
            perror("pwrite");
            return 1;
        }
        next.tv_sec += 1;
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR) {
        }
    }
    printf("floor: %d cycles, %ld requests failed\n", seconds, failed);
    close(fd);
    modbus_close(rtu);
    modbus_close(tcp);
    modbus_free(rtu);
    modbus_free(tcp);
    free(slot);
    free(requests);
    return 0;
}
