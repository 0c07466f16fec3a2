// The benchmarks' debug log (libquordlog.so.1 in their processes): what the
// programs may ask it besides quorprintf.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Messages logged by the whole process so far.
uint64_t tbx_bench_log_messages(void);

#ifdef __cplusplus
}
#endif
