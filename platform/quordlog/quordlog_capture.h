/*
 * Test side of the debug-log stand-in: every quorprintf message is kept in
 * memory (besides being written out) so tests can read what was logged.
 */
#ifndef QUORDLOG_CAPTURE_H
#define QUORDLOG_CAPTURE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

size_t quordlog_capture_count(void);
/* Text of message i (valid until the next clear), or null. */
const char *quordlog_capture_text(size_t i);
int quordlog_capture_level(size_t i);
int quordlog_capture_module(size_t i);
void quordlog_capture_clear(void);

#ifdef __cplusplus
}
#endif

#endif
