/* A protocol library for the registry benchmarks: INIT registers one
 * instance of the benchmark protocol; CLEAN destroys it if it is still
 * registered, so that no record outlives the library's code. */
#include "bench_protocol.h"

#include <stddef.h>

static int protocol_instance;

static void release_protocol(void) {}

__attribute__((visibility("default"))) int32_t BenchProtocolInit(void) {
    return addProtocolInstanceToDB(&kBenchProtocolGuid, &protocol_instance, release_protocol,
                                   NULL) == 0
               ? 0
               : 1;
}

__attribute__((visibility("default"))) void BenchProtocolClean(void) {
    (void)destroyProtocolInstance(&protocol_instance);
}
