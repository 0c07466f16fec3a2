/* The private memory of a process that uses the library, from
 * /proc/self/smaps_rollup: before the library is loaded, once it is loaded
 * (dlopen, every symbol bound), and after initLinuxEfiLib, startNOVRASession
 * and one read-only grant. A plain C program, as a controller's service is,
 * that loads the library itself, so that its first figure holds none of it.
 * The libraries named after the library's path are loaded before the first
 * figure: the platform libraries, whose memory is then not counted as the
 * library's. It runs where the library finds the controller's paths (the
 * sandbox, or the VM of scripts/vm-test --probes).
 *   memory_probe LIBRARY [PLATFORM_LIBRARY...]
 * Prints "figure memory STAGE PRIVATE_CLEAN_KB PRIVATE_DIRTY_KB" for the
 * stages start, loaded and used; exits 1 if a step fails. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void (*init_call)(void);
typedef uint32_t (*session_call)(uint16_t *);
typedef uint32_t (*end_call)(void);
typedef char *(*grant_call)(const char *, const char *, uint32_t);
typedef int32_t (*release_call)(const char *, const char *);

static int print_stage(const char *stage) {
    FILE *rollup = fopen("/proc/self/smaps_rollup", "re");
    char line[256];
    unsigned long clean = 0, dirty = 0, value = 0;
    if (rollup == NULL) {
        perror("memory_probe: /proc/self/smaps_rollup");
        return -1;
    }
    while (fgets(line, sizeof line, rollup) != NULL) {
        if (sscanf(line, "Private_Clean: %lu kB", &value) == 1) {
            clean = value;
        } else if (sscanf(line, "Private_Dirty: %lu kB", &value) == 1) {
            dirty = value;
        }
    }
    fclose(rollup);
    printf("figure memory %s %lu %lu\n", stage, clean, dirty);
    return 0;
}

static void *symbol(void *library, const char *name) {
    void *address = dlsym(library, name);
    if (address == NULL) {
        fprintf(stderr, "memory_probe: no %s in the library\n", name);
        exit(1);
    }
    return address;
}

int main(int argc, char **argv) {
    void *library;
    char *root;
    uint16_t handle = 0;

    /* The debug log stand-in writes nowhere. */
    setenv("QUORDLOG_FILE", "/dev/null", 1);
    if (argc < 2) {
        fprintf(stderr, "usage: memory_probe LIBRARY [PLATFORM_LIBRARY...]\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        if (dlopen(argv[i], RTLD_NOW | RTLD_GLOBAL) == NULL) {
            fprintf(stderr, "memory_probe: %s\n", dlerror());
            return 1;
        }
    }
    if (print_stage("start") != 0) {
        return 1;
    }
    library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "memory_probe: %s\n", dlerror());
        return 1;
    }
    if (print_stage("loaded") != 0) {
        return 1;
    }
    ((init_call)symbol(library, "initLinuxEfiLib"))();
    if (((session_call)symbol(library, "startNOVRASession"))(&handle) != 0) {
        fprintf(stderr, "memory_probe: no storage session\n");
        return 1;
    }
    root = ((grant_call)symbol(library, "GetCompAccess"))("nvx025", NULL, 0);
    if (root == NULL) {
        fprintf(stderr, "memory_probe: no read-only grant of nvx025\n");
        return 1;
    }
    if (print_stage("used") != 0) {
        return 1;
    }
    free(root);
    ((release_call)symbol(library, "ReleaseCompAccess"))("nvx025", NULL);
    ((end_call)symbol(library, "endNOVRASession"))();
    return 0;
}
