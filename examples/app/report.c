/*
 * report.c - the example application's output. The debug log file is read
 * from where the last look stopped, so each check shows only what its own
 * calls logged (the platform library appends every message at once).
 */
#include "report.h"

#include "tamblirox.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

static int failures;
static FILE *debug_log;
static int debug_log_opened;

/* Prints the lines the debug log gained since the last look, indented
 * under what came before. */
static void show_new_log_lines(void) {
    char line[1024];
    const char *path;

    if (!debug_log_opened) {
        debug_log_opened = 1;
        path = getenv("EXAMPLE_APP_LOG");
        debug_log = path != NULL ? fopen(path, "r") : NULL;
    }
    if (debug_log == NULL) {
        return;
    }
    clearerr(debug_log);
    while (fgets(line, sizeof line, debug_log) != NULL) {
        printf("          log | %s", line);
    }
}

int check(int ok, const char *format, ...) {
    va_list args;

    printf("   %s ", ok ? "ok    " : "FAILED");
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    show_new_log_lines();
    failures += !ok;
    return ok;
}

void say(const char *format, ...) {
    va_list args;

    printf("   ");
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    show_new_log_lines();
}

int failed_checks(void) {
    return failures;
}

const char *status_text(uint32_t status) {
    static char text[64];
    const char *name;

    switch (status) {
    case EFI_SUCCESS:
        name = "EFI_SUCCESS";
        break;
    case EFI_INVALID_PARAMETER:
        name = "EFI_INVALID_PARAMETER";
        break;
    case EFI_UNSUPPORTED:
        name = "EFI_UNSUPPORTED";
        break;
    case EFI_DEVICE_ERROR:
        name = "EFI_DEVICE_ERROR";
        break;
    case EFI_OUT_OF_RESOURCES:
        name = "EFI_OUT_OF_RESOURCES";
        break;
    case EFI_NOT_FOUND:
        name = "EFI_NOT_FOUND";
        break;
    case EFI_ACCESS_DENIED:
        name = "EFI_ACCESS_DENIED";
        break;
    case EFI_ABORTED:
        name = "EFI_ABORTED";
        break;
    default:
        name = "(a status of the protocol's own)";
        break;
    }
    snprintf(text, sizeof text, "0x%08x %s", status, name);
    return text;
}

const char *registry_text(int32_t result) {
    static char text[32];

    snprintf(text, sizeof text, "%d (%s)", result,
             result == 0    ? "success"
             : result == -2 ? "not initialised"
                            : "failure");
    return text;
}
