/*
 * A plain C libquordlog.so.1 that exports quorprintf and nothing else, as
 * the controller's own does. Messages go to standard error.
 */
#include "quordlog.h"

#include <stdarg.h>
#include <stdio.h>

int quorprintf(int level, int module, const char *format, ...) {
    va_list args;
    int length;
    (void)level;
    (void)module;
    va_start(args, format);
    length = vfprintf(stderr, format, args);
    va_end(args);
    return length;
}
