// Protocol lookups: answered from the instance database holding 64
// protocols (1 and 8 threads) next to a plain mutex-guarded list, and a
// lookup that misses, reads a 64-section map file and loads the protocol's
// library next to dlopen + dlsym + dlclose of that library.
#include "baseline/plain_registry.h"
#include "protocol/bench_protocol.h"
#include "support/bench_support.h"
#include "support/guid_map_text.h"

#include "tamblirox.h"

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kRegisteredProtocols = 64;
constexpr int kMapSections = 64;

std::array<GUID, kRegisteredProtocols> g_registered_guids;
std::array<int, kRegisteredProtocols> g_instances;
tbx::bench::PlainRegistry g_plain_registry;

void release_nothing() {}

// Both registries hold the same 64 protocols, one instance each; the
// database also serves the loading lookups, which thus miss past them.
void register_protocols() {
    for (int i = 0; i < kRegisteredProtocols; ++i) {
        GUID &guid = g_registered_guids[i];
        guid = GUID{};
        guid.Data1 = 0x51a90000u + static_cast<uint32_t>(i);
        guid.Data2 = 0x7c01;
        guid.Data4[7] = static_cast<uint8_t>(i);
        if (addProtocolInstanceToDB(&guid, &g_instances[i], release_nothing, nullptr) != 0 ||
            !g_plain_registry.add(guid, &g_instances[i])) {
            std::fprintf(stderr, "benchmark set-up: cannot register protocol %d\n", i);
            std::exit(2);
        }
    }
}

// The protocol library's section comes last, so the search reads them all.
void write_map_file() {
    std::vector<tbx::bench::MapSection> sections =
        tbx::bench::unused_library_sections(kMapSections - 1);
    sections.push_back({TBX_BENCH_PROTOCOL_PATH,
                        kBenchProtocolGuid,
                        {{"INIT", TBX_BENCH_PROTOCOL_INIT}, {"CLEAN", TBX_BENCH_PROTOCOL_CLEAN}}});
    tbx::bench::write_file("/etc/uefi_guid_map", tbx::bench::guid_map_text(sections));
}

// Threads start at different protocols and walk all 64 in turn.
void lookup_hit_library(benchmark::State &state) {
    size_t next = static_cast<size_t>(state.thread_index());
    for (auto _ : state) {
        uint32_t count = 0;
        void **instances = nullptr;
        if (getProtocolInstanceByGuid(&g_registered_guids[next++ % kRegisteredProtocols], &count,
                                      &instances) != 0) {
            state.SkipWithError("getProtocolInstanceByGuid failed");
            break;
        }
        std::free(instances);
    }
}

void lookup_hit_baseline(benchmark::State &state) {
    size_t next = static_cast<size_t>(state.thread_index());
    for (auto _ : state) {
        uint32_t count = 0;
        void **instances = nullptr;
        if (g_plain_registry.lookup(g_registered_guids[next++ % kRegisteredProtocols], &count,
                                    &instances) != 0) {
            state.SkipWithError("plain lookup failed");
            break;
        }
        std::free(instances);
    }
}

// Each iteration loads the library and gives everything back (reference,
// record, library), so that the next lookup misses again.
void lookup_load_library(benchmark::State &state) {
    for (auto _ : state) {
        uint32_t count = 0;
        void **instances = nullptr;
        if (getProtocolInstanceByGuid(&kBenchProtocolGuid, &count, &instances) != 0 || count != 1) {
            state.SkipWithError("getProtocolInstanceByGuid did not load the protocol");
            break;
        }
        void *instance = instances[0];
        std::free(instances);
        freeProtocolInstance(instance);
        if (unloadLibrary(TBX_BENCH_PROTOCOL_PATH, nullptr) != 1) {
            state.SkipWithError("unloadLibrary found no library");
            break;
        }
    }
}

void lookup_load_baseline(benchmark::State &state) {
    for (auto _ : state) {
        void *library = dlopen(TBX_BENCH_PROTOCOL_PATH, RTLD_LAZY);
        void *init = library != nullptr ? dlsym(library, TBX_BENCH_PROTOCOL_INIT) : nullptr;
        if (init == nullptr) {
            state.SkipWithError("dlopen or dlsym failed");
            break;
        }
        benchmark::DoNotOptimize(init);
        dlclose(library);
    }
}

BENCHMARK(lookup_hit_library)->Name("lookup_hit/library")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(lookup_hit_baseline)->Name("lookup_hit/baseline")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(lookup_load_library)->Name("lookup_load/library")->Unit(benchmark::kMicrosecond);
BENCHMARK(lookup_load_baseline)->Name("lookup_load/baseline")->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    tbx::bench::require_sandbox();
    initLinuxEfiLib();
    register_protocols();
    write_map_file();
    return tbx::bench::run_benchmarks(argc, argv);
}
