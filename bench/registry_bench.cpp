// Protocol lookups: answered from the instance database holding 16, 64,
// 256 or 1024 protocols (1 thread, and 8 threads at 64) next to the same
// list kept by hand under a process-private semaphore (and, for reference,
// a mutex); a lookup that misses, reads a 64-section map file and loads
// the protocol's library next to dlopen + dlsym + dlclose of that library;
// and one instance registered and then released or destroyed while the
// database holds 10000 others, next to the same with 64 others.
#include "baseline/plain_registry.h"
#include "protocol/bench_protocol.h"
#include "support/bench_support.h"
#include "support/guid_map_text.h"

#include "tamblirox.h"

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr std::array<int64_t, 4> kProtocolCounts = {16, 64, 256, 1024};
constexpr int64_t kMaxProtocols = 1024;
// The database size of the 8-thread rows and of the loading lookups.
constexpr int64_t kUsualProtocols = 64;
constexpr int kMapSections = 64;

std::array<GUID, kMaxProtocols> g_registered_guids;
std::array<int, kMaxProtocols> g_instances;
// How many of g_registered_guids the library's database holds now.
int64_t g_database_size = 0;
// One baseline list for each size, holding the same first protocols.
std::map<int64_t, std::unique_ptr<tbx::bench::PlainRegistry<tbx::bench::SemaphoreLock>>>
    g_semaphore_lists;
tbx::bench::PlainRegistry<tbx::bench::MutexLock> g_mutex_list;

void release_nothing() {}
void release_churned() {}

// The instances that the churn rows keep in the database besides theirs.
constexpr std::array<int64_t, 2> kChurnSizes = {64, 10000};
constexpr int64_t kMaxChurnSize = 10000;
std::vector<GUID> g_background_guids;
std::vector<int> g_background_instances;
int64_t g_background_size = 0;
const GUID kChurnedGuid{0x5c4a0000u, 0x7c02, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
int g_churned_instance;

[[noreturn]] void fail_setup(const char *what, int64_t protocol) {
    std::fprintf(stderr, "benchmark set-up: %s protocol %lld\n", what,
                 static_cast<long long>(protocol));
    std::exit(2);
}

void make_guids() {
    for (int64_t i = 0; i < kMaxProtocols; ++i) {
        GUID &guid = g_registered_guids[i];
        guid = GUID{};
        guid.Data1 = 0x51a90000u + static_cast<uint32_t>(i);
        guid.Data2 = 0x7c01;
        guid.Data4[6] = static_cast<uint8_t>(i >> 8);
        guid.Data4[7] = static_cast<uint8_t>(i);
    }
}

// Brings the background instances (one GUID each, one owner group) in the
// library's database to size.
void hold_background(int64_t size) {
    for (; g_background_size < size; ++g_background_size) {
        if (addProtocolInstanceToDB(&g_background_guids[g_background_size],
                                    &g_background_instances[g_background_size], release_nothing,
                                    nullptr) != 0) {
            fail_setup("cannot register background", g_background_size);
        }
    }
    for (; g_background_size > size; --g_background_size) {
        if (destroyProtocolInstance(&g_background_instances[g_background_size - 1]) != 0) {
            fail_setup("cannot remove background", g_background_size - 1);
        }
    }
}

void make_background() {
    g_background_guids.resize(kMaxChurnSize);
    g_background_instances.resize(kMaxChurnSize);
    for (int64_t i = 0; i < kMaxChurnSize; ++i) {
        GUID &guid = g_background_guids[i];
        guid = GUID{};
        guid.Data1 = 0x5b000000u + static_cast<uint32_t>(i);
        guid.Data2 = 0x7c03;
    }
}

void fill_baseline_lists() {
    for (int64_t size : kProtocolCounts) {
        auto list = std::make_unique<tbx::bench::PlainRegistry<tbx::bench::SemaphoreLock>>();
        for (int64_t i = 0; i < size; ++i) {
            if (!list->add(g_registered_guids[i], &g_instances[i])) {
                fail_setup("cannot add to the baseline list", i);
            }
        }
        g_semaphore_lists[size] = std::move(list);
    }
    for (int64_t i = 0; i < kUsualProtocols; ++i) {
        if (!g_mutex_list.add(g_registered_guids[i], &g_instances[i])) {
            fail_setup("cannot add to the mutex list", i);
        }
    }
}

// Brings the library's database to the first `size` protocols, one
// instance each, in registration order.
void hold_protocols(int64_t size) {
    for (; g_database_size < size; ++g_database_size) {
        if (addProtocolInstanceToDB(&g_registered_guids[g_database_size],
                                    &g_instances[g_database_size], release_nothing, nullptr) != 0) {
            fail_setup("cannot register", g_database_size);
        }
    }
    for (; g_database_size > size; --g_database_size) {
        if (destroyProtocolInstance(&g_instances[g_database_size - 1]) != 0) {
            fail_setup("cannot remove", g_database_size - 1);
        }
    }
}

// Set-up of a run, before its threads start.
void hold_protocols_of_run(const benchmark::State &state) {
    hold_background(0);
    hold_protocols(state.range(0));
}
void hold_usual_protocols(const benchmark::State &) {
    hold_background(0);
    hold_protocols(kUsualProtocols);
}
void hold_background_of_run(const benchmark::State &state) {
    hold_protocols(0);
    hold_background(state.range(0));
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

// Threads start at different protocols and walk all of them in turn.
template <typename Lookup> void lookup_hits(benchmark::State &state, Lookup lookup) {
    const auto size = static_cast<size_t>(state.range(0));
    size_t next = static_cast<size_t>(state.thread_index());
    for (auto _ : state) {
        uint32_t count = 0;
        void **instances = nullptr;
        if (lookup(g_registered_guids[next++ % size], &count, &instances) != 0) {
            state.SkipWithError("the lookup found no instance");
            break;
        }
        std::free(instances);
    }
}

void lookup_hit_library(benchmark::State &state) {
    lookup_hits(state, [](const GUID &guid, uint32_t *count, void ***instances) {
        return getProtocolInstanceByGuid(&guid, count, instances);
    });
}

void lookup_hit_baseline(benchmark::State &state) {
    auto &list = *g_semaphore_lists.at(state.range(0));
    lookup_hits(state, [&list](const GUID &guid, uint32_t *count, void ***instances) {
        return list.lookup(guid, count, instances);
    });
}

void lookup_hit_baseline_mutex(benchmark::State &state) {
    lookup_hits(state, [](const GUID &guid, uint32_t *count, void ***instances) {
        return g_mutex_list.lookup(guid, count, instances);
    });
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

// Each iteration registers one instance of its own owner group, takes a
// reference and gives it back: the release function runs and the record
// goes.
void instance_churn_release(benchmark::State &state) {
    for (auto _ : state) {
        if (addProtocolInstanceToDB(&kChurnedGuid, &g_churned_instance, release_churned, nullptr) !=
            0) {
            state.SkipWithError("cannot register");
            break;
        }
        incrementRefCount(&g_churned_instance);
        freeProtocolInstance(&g_churned_instance);
    }
}

// Each iteration registers one instance and destroys it.
void instance_churn_destroy(benchmark::State &state) {
    for (auto _ : state) {
        if (addProtocolInstanceToDB(&kChurnedGuid, &g_churned_instance, release_churned, nullptr) !=
            0) {
            state.SkipWithError("cannot register");
            break;
        }
        destroyProtocolInstance(&g_churned_instance);
    }
}

void churn_sizes(benchmark::internal::Benchmark *b) {
    for (int64_t size : kChurnSizes) {
        b->Arg(size);
    }
    b->ArgName("instances")->Setup(hold_background_of_run);
}

// Runs of a lookup of hits: the database (and the baseline list) holds
// state.range(0) protocols.
benchmark::internal::Benchmark *hit_runs(benchmark::internal::Benchmark *b) {
    return b->ArgName("protocols")->Setup(hold_protocols_of_run)->UseRealTime();
}

// Every size with 1 thread, and 8 threads at the usual size.
void every_size(benchmark::internal::Benchmark *b) {
    for (int64_t size : kProtocolCounts) {
        b->Arg(size);
    }
    hit_runs(b)->Threads(1);
}
void usual_size_8_threads(benchmark::internal::Benchmark *b) {
    hit_runs(b->Arg(kUsualProtocols))->Threads(8);
}
void usual_size_1_and_8_threads(benchmark::internal::Benchmark *b) {
    hit_runs(b->Arg(kUsualProtocols))->Threads(1)->Threads(8);
}

BENCHMARK(lookup_hit_library)->Name("lookup_hit/library")->Apply(every_size);
BENCHMARK(lookup_hit_library)->Name("lookup_hit/library")->Apply(usual_size_8_threads);
BENCHMARK(lookup_hit_baseline)->Name("lookup_hit/baseline")->Apply(every_size);
BENCHMARK(lookup_hit_baseline)->Name("lookup_hit/baseline")->Apply(usual_size_8_threads);
BENCHMARK(lookup_hit_baseline_mutex)
    ->Name("lookup_hit/baseline_mutex")
    ->Apply(usual_size_1_and_8_threads);
BENCHMARK(lookup_load_library)
    ->Name("lookup_load/library")
    ->Setup(hold_usual_protocols)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(lookup_load_baseline)->Name("lookup_load/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(instance_churn_release)->Name("instance_churn/release")->Apply(churn_sizes);
BENCHMARK(instance_churn_destroy)->Name("instance_churn/destroy")->Apply(churn_sizes);

} // namespace

int main(int argc, char **argv) {
    tbx::bench::require_sandbox();
    initLinuxEfiLib();
    make_guids();
    make_background();
    fill_baseline_lists();
    write_map_file();
    return tbx::bench::run_benchmarks(argc, argv);
}
