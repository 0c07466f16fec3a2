/*
 * report.h - how the example application reports its steps: one line per
 * check ("ok" or "FAILED"), UEFI statuses by name, and, when the
 * environment variable EXAMPLE_APP_LOG names the file the platform debug
 * log is written to, the lines each check added to it, under the check.
 */
#ifndef EXAMPLE_APP_REPORT_H
#define EXAMPLE_APP_REPORT_H

#include <stdint.h>

/* Prints one check and its outcome, then the debug log lines that came
 * with it; counts the failed ones. Returns ok. */
int check(int ok, const char *format, ...) __attribute__((format(printf, 2, 3)));
/* Prints a line of the step in progress, then the debug log lines that
 * came with it. */
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
/* The number of failed checks so far. */
int failed_checks(void);

/* "0x8000000e EFI_NOT_FOUND": the status and its name in the header (or
 * that it is a protocol's own), in a static buffer overwritten by the next
 * call. */
const char *status_text(uint32_t status);

/* "0 (success)", "-1 (failure)" or "-2 (not initialised)": a registry
 * result with its meaning, in a static buffer overwritten by the next call. */
const char *registry_text(int32_t result);

#endif /* EXAMPLE_APP_REPORT_H */
