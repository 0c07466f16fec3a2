// The INI reader next to reading the file with fgets and splitting lines
// by hand: loading a 64-section GUID map file, 1000 queries of it, and how
// loading grows from 100 to 100000 keys.
#include "baseline/plain_ini.h"
#include "support/bench_support.h"
#include "support/guid_map_text.h"

#include "tamblirox.h"

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kMapSections = 64;
constexpr int kQueries = 1000;
constexpr int kKeysPerSection = 10;
const char *const kMapPath = "/tmp/bench_guid_map";
constexpr std::array<int64_t, 4> kKeyCounts = {100, 1000, 10000, 100000};

// Filled by write_map_file before the benchmarks run and only read afterwards, so both query
// benchmarks ask for the same keys in the same order.
std::vector<std::string> g_query_keys;

std::string scaling_path(int64_t keys) {
    return "/tmp/bench_keys_" + std::to_string(keys);
}

// The map file, and the keys of its entry point lines in file order,
// repeated up to 1000 queries.
void write_map_file() {
    const std::vector<tbx::bench::MapSection> sections =
        tbx::bench::unused_library_sections(kMapSections);
    tbx::bench::write_file(kMapPath, tbx::bench::guid_map_text(sections));
    std::vector<std::string> keys;
    for (const tbx::bench::MapSection &section : sections) {
        // Built in the "section:key" form that both readers look up.
        keys.push_back(section.library_path + ":GUID");
        for (const auto &entry : section.entry_points) {
            keys.push_back(section.library_path + ":" + entry.first);
        }
    }
    for (int i = 0; i < kQueries; ++i) {
        // The modulo wraps round to the first key when the list is shorter than kQueries; with 300
        // keys, query 300 would ask for key 0 again.
        g_query_keys.push_back(keys[static_cast<size_t>(i) % keys.size()]);
    }
}

// Files of keys in sections of ten.
void write_scaling_file(int64_t keys) {
    std::string text;
    for (int64_t i = 0; i < keys; ++i) {
        // Starts a new section at every tenth key. Key 123 becomes "key3 = value 123" under
        // "[section12]", and 100000 keys make 10000 sections. Key names repeat from section to
        // section, so only the section prefix tells them apart.
        if (i % kKeysPerSection == 0) {
            text += "[section" + std::to_string(i / kKeysPerSection) + "]\n";
        }
        text +=
            "key" + std::to_string(i % kKeysPerSection) + " = value " + std::to_string(i) + "\n";
    }
    tbx::bench::write_file(scaling_path(keys), text);
}

// Freeing the dictionary is part of the measured work, to match the baseline, whose destructor
// frees its pairs before its helper returns. On failure the benchmark is marked as failed here,
// and the caller only has to leave its loop.
bool load_and_free_library(benchmark::State &state, const char *path) {
    dictionary *d = quor_iniparser_load(path);
    if (d == nullptr) {
        state.SkipWithError("quor_iniparser_load failed");
        return false;
    }
    quor_iniparser_freedict(d);
    return true;
}

bool load_and_free_baseline(benchmark::State &state, const char *path) {
    tbx::bench::PlainIni ini;
    if (!ini.load(path)) {
        state.SkipWithError("plain load failed");
        return false;
    }
    return true;
}

// Taking the loader as a template argument gives both readers the same timing loop, so the rows
// differ only in the load and free they call.
template <bool (*load_and_free)(benchmark::State &, const char *)>
void load_map(benchmark::State &state) {
    for (auto _ : state) {
        // SkipWithError does not leave the loop by itself, hence the break on false.
        if (!load_and_free(state, kMapPath)) {
            break;
        }
    }
}

template <bool (*load_and_free)(benchmark::State &, const char *)>
void load_keys(benchmark::State &state) {
    // Built once before the loop, so making the string is not timed. The argument must be one of
    // kKeyCounts, because main writes files for those counts only.
    const std::string path = scaling_path(state.range(0));
    for (auto _ : state) {
        if (!load_and_free(state, path.c_str())) {
            break;
        }
    }
}

void query_map_library(benchmark::State &state) {
    // Loaded once outside the timed loop: the figure covers lookups alone, and one iteration is
    // the whole batch of kQueries lookups.
    dictionary *d = quor_iniparser_load(kMapPath);
    if (d == nullptr) {
        state.SkipWithError("quor_iniparser_load failed");
        return;
    }
    for (auto _ : state) {
        for (const std::string &key : g_query_keys) {
            // Keeps the compiler from dropping a lookup whose result is otherwise unused.
            benchmark::DoNotOptimize(quor_iniparser_getstring(d, key.c_str(), nullptr));
        }
    }
    // Checked after the timed loop so that the test costs the figure nothing. It samples just the
    // last query, enough to show that the reader finds keys written in this form.
    if (quor_iniparser_getstring(d, g_query_keys.back().c_str(), nullptr) == nullptr) {
        state.SkipWithError("a query found nothing");
    }
    quor_iniparser_freedict(d);
}

void query_map_baseline(benchmark::State &state) {
    tbx::bench::PlainIni ini;
    if (!ini.load(kMapPath)) {
        state.SkipWithError("plain load failed");
        return;
    }
    // The linear scan makes a key's cost depend on its place in the file. The queries walk the
    // keys in file order, so the figure averages over near and far entries instead of favouring
    // either.
    for (auto _ : state) {
        for (const std::string &key : g_query_keys) {
            benchmark::DoNotOptimize(ini.get(key.c_str(), nullptr));
        }
    }
    if (ini.get(g_query_keys.back().c_str(), nullptr) == nullptr) {
        state.SkipWithError("a query found nothing");
    }
}

void every_key_count(benchmark::internal::Benchmark *b) {
    for (int64_t keys : kKeyCounts) {
        // Each count reaches load_keys as state.range(0) and there selects the file to load.
        b->Arg(keys);
    }
    b->ArgName("keys");
}

BENCHMARK(load_map<load_and_free_library>)->Name("ini_load/library")->Unit(benchmark::kMicrosecond);
BENCHMARK(load_map<load_and_free_baseline>)
    ->Name("ini_load/baseline")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(query_map_library)->Name("ini_query_1000/library")->Unit(benchmark::kMicrosecond);
BENCHMARK(query_map_baseline)->Name("ini_query_1000/baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(load_keys<load_and_free_library>)
    ->Name("ini_load_keys/library")
    ->Apply(every_key_count)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(load_keys<load_and_free_baseline>)
    ->Name("ini_load_keys/baseline")
    ->Apply(every_key_count)
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    // Comes first, ahead of any file being written to the fixed paths under /tmp.
    tbx::bench::require_sandbox();
    // The BENCHMARK lines only register functions, during static initialisation. The files and
    // query keys must exist before run_benchmarks, since the benchmarks load those files and call
    // back() on the key list, which must not be empty.
    write_map_file();
    for (int64_t keys : kKeyCounts) {
        write_scaling_file(keys);
    }
    return tbx::bench::run_benchmarks(argc, argv);
}
