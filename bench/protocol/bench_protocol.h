/* The protocol that the benchmark protocol library provides: its GUID and
 * the names of its entry points. */
#ifndef TBX_BENCH_PROTOCOL_H
#define TBX_BENCH_PROTOCOL_H

#include "tamblirox.h"

static const GUID kBenchProtocolGuid = {0x7a3c0001u, 0x0bee, 0x4c11, {0x90, 1, 2, 3, 4, 5, 6, 7}};

#define TBX_BENCH_PROTOCOL_INIT "BenchProtocolInit"
#define TBX_BENCH_PROTOCOL_CLEAN "BenchProtocolClean"

#endif
