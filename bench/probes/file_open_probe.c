/* novra_fopen_1 + novra_fclose_1 of an NVX0 file beside fopen + fclose of
 * the same file, in one run, for a target without Google Benchmark (the
 * controller's 32-bit ARM, in the VM of scripts/vm-test --probes). A plain
 * C program that loads the library itself, after the libraries named after
 * it (the platform's, or the benchmarks' counting debug log), like
 * memory_probe. Rounds of the two sides alternate; each figure is the
 * median over the rounds of the time of one pair.
 *   file_open_probe LIBRARY [PLATFORM_LIBRARY...]
 * Prints "figure file_open_close LIBRARY_NS BASELINE_NS"; exits 1 if a step
 * fails. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <wchar.h>

#define ROUNDS 7
#define PAIRS 2000

typedef uint32_t (*open_call)(const wchar_t *, const wchar_t *, const char *, FILE **);
typedef uint32_t (*close_call)(const wchar_t *, FILE *, void *);

static open_call g_open;
static close_call g_close;

static double now_ns(void) {
    struct timespec time;
    clock_gettime(CLOCK_MONOTONIC, &time);
    return (double)time.tv_sec * 1e9 + (double)time.tv_nsec;
}

static int library_pairs(void) {
    for (int i = 0; i < PAIRS; ++i) {
        FILE *stream = NULL;
        if (g_open(L"NVX025", L"bench.dat", "r", &stream) != 0 ||
            g_close(L"NVX025", stream, &stream) != 0) {
            return -1;
        }
    }
    return 0;
}

static int baseline_pairs(void) {
    for (int i = 0; i < PAIRS; ++i) {
        FILE *stream = fopen("/mmc1/nvx025/bench.dat", "r");
        if (stream == NULL) {
            return -1;
        }
        fclose(stream);
    }
    return 0;
}

static int by_value(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

static double median(double *values) {
    qsort(values, ROUNDS, sizeof *values, by_value);
    return values[ROUNDS / 2];
}

int main(int argc, char **argv) {
    double library_ns[ROUNDS], baseline_ns[ROUNDS];
    void *library;
    FILE *file;

    setenv("QUORDLOG_FILE", "/dev/null", 1);
    setenv("TBX_BENCH_LOG", "count", 1);
    if (argc < 2) {
        fprintf(stderr, "usage: file_open_probe LIBRARY [PLATFORM_LIBRARY...]\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        if (dlopen(argv[i], RTLD_NOW | RTLD_GLOBAL) == NULL) {
            fprintf(stderr, "file_open_probe: %s\n", dlerror());
            return 1;
        }
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "file_open_probe: %s\n", dlerror());
        return 1;
    }
    g_open = (open_call)dlsym(library, "novra_fopen_1");
    g_close = (close_call)dlsym(library, "novra_fclose_1");
    mkdir("/mmc1/nvx025", 0775);
    file = fopen("/mmc1/nvx025/bench.dat", "w");
    if (g_open == NULL || g_close == NULL || file == NULL) {
        fprintf(stderr, "file_open_probe: no set-up\n");
        return 1;
    }
    for (int i = 0; i < 4096; ++i) {
        fputc('x', file);
    }
    fclose(file);
    if (library_pairs() != 0 || baseline_pairs() != 0) { /* warm-up */
        fprintf(stderr, "file_open_probe: an open or close failed\n");
        return 1;
    }
    for (int round = 0; round < ROUNDS; ++round) {
        double start = now_ns();
        if (library_pairs() != 0) {
            return 1;
        }
        library_ns[round] = (now_ns() - start) / PAIRS;
        start = now_ns();
        if (baseline_pairs() != 0) {
            return 1;
        }
        baseline_ns[round] = (now_ns() - start) / PAIRS;
    }
    printf("figure file_open_close %.0f %.0f\n", median(library_ns), median(baseline_ns));
    return 0;
}
