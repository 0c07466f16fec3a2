/*
 * The controller's debug-log library, libquordlog.so.1, as this library uses
 * it.
 */
#ifndef TAMBLIROX_QUORDLOG_H
#define TAMBLIROX_QUORDLOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes one message of the given level for the given module; the format and
 * arguments are printf's. */
int quorprintf(int level, int module, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif /* TAMBLIROX_QUORDLOG_H */
