#!/usr/bin/env python3
"""Turns the JSON results of the benchmark programs into the table of
docs/benchmarks.md: each library row as a ratio to its baseline from the
same run (medians of the repetitions), with the row's target.

    bench/report.py RESULTS_DIR
"""
import json
import math
import pathlib
import sys

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}

# Library benchmark, what it is, its baseline, and the largest ratio it may
# reach (rows without a baseline give their target in their own words).
ROWS = [
    ("lookup_hit/library/real_time/threads:1",
     "`getProtocolInstanceByGuid` answered from the database, 64 protocols, 1 thread",
     "mutex + linked list + malloc'd array", 1.5),
    ("lookup_hit/library/real_time/threads:8",
     "the same, 8 threads", "the same, 8 threads", 1.5),
    ("lookup_load/library",
     "lookup that misses and loads (64-section map file, dlopen, INIT), then gives all back",
     "`dlopen` + `dlsym` + `dlclose` of the same library", 2.0),
    ("ini_load/library", "`quor_iniparser_load` of a 64-section map file",
     "`fgets` + splitting lines by hand", 3.0),
    ("ini_query_1000/library", "1000 `quor_iniparser_getstring` queries of that file",
     "the same queries of the hand-split lines", 3.0),
    ("file_open_close/library", "`novra_fopen_1` + `novra_fclose_1` on an NVX0 partition",
     "`fopen` + `fclose` of the same file", 3.0),
    ("grant_release_ro/library", "read-only grant + release (`GetCompAccess` / `ReleaseCompAccess`)",
     "`sem_wait` + 288-byte copy + `sem_post` on a named semaphore", 2.0),
    ("transfer_16MiB/library/real_time",
     "write + read of a 16 MiB packet through a transfer file",
     "`write` + `read` of 16 MiB to a tmpfs file", 1.1),
]
SESSION_ROW = "end_session/library/"
KEEP_ALIVE_PERIOD_NS = 5e9
SESSION_TARGET_NS = 50e6
SCALING_ROW = "ini_load_keys/{}/{}"
SCALING_KEYS = (100, 1000, 10000)


def load_runs(directory):
    """Name -> {"median": run, "cv": run} (or the single run of a benchmark
    that was not repeated, under "median")."""
    runs = {}
    for path in sorted(pathlib.Path(directory).glob("*.json")):
        for run in json.loads(path.read_text()).get("benchmarks", []):
            name = run.get("run_name", run["name"])
            kind = run.get("aggregate_name") if run.get("run_type") == "aggregate" else "median"
            runs.setdefault(name, {})[kind] = run
    return runs


def nanoseconds(run):
    return run["real_time"] * TO_NS[run.get("time_unit", "ns")]


def figure(runs, name):
    """(median ns, spread text) or (None, why there is no figure). A name
    ending in "/" stands for the one benchmark whose name begins with it."""
    if name.endswith("/"):
        name = next((n for n in runs if n.startswith(name)), name)
    entry = runs.get(name)
    if entry is None or "median" not in entry:
        return None, "pending"
    run = entry["median"]
    if run.get("error_occurred"):
        return None, "error: " + run.get("error_message", "?")
    cv = entry.get("cv")
    spread = f"{cv['real_time'] * 100:.0f}%" if cv else "-"
    return nanoseconds(run), spread


def show_time(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def ratio_rows(runs):
    lines = ["| What | Baseline (same run) | Library | Baseline | Ratio | Target | Met | Spread |",
             "|---|---|---|---|---|---|---|---|"]
    for name, what, baseline, target in ROWS:
        library_ns, library_note = figure(runs, name)
        baseline_ns, baseline_note = figure(runs, name.replace("/library", "/baseline"))
        if library_ns is None or baseline_ns is None:
            note = library_note if library_ns is None else baseline_note
            lines.append(f"| {what} | {baseline} | {note} | | | <= {target}x | | |")
            continue
        ratio = library_ns / baseline_ns
        met = "yes" if ratio <= target else "no"
        lines.append(f"| {what} | {baseline} | {show_time(library_ns)} | "
                     f"{show_time(baseline_ns)} | {ratio:.2f}x | <= {target}x | {met} | "
                     f"{library_note} / {baseline_note} |")
    latency_ns, note = figure(runs, SESSION_ROW)
    what = "`endNOVRASession` latency with the keep-alive running"
    if latency_ns is None:
        lines.append(f"| {what} | the 5 s keep-alive period | {note} | | | < 50 ms | | |")
    else:
        met = "yes" if latency_ns < SESSION_TARGET_NS else "no"
        lines.append(f"| {what} | the 5 s keep-alive period | {show_time(latency_ns)} | 5 s | "
                     f"{latency_ns / KEEP_ALIVE_PERIOD_NS:.2g}x | < 50 ms | {met} | {note} |")
    return lines


def scaling_rows(runs):
    lines = ["| Reader | " + " | ".join(f"{k} keys" for k in SCALING_KEYS) +
             " | Exponent 100->1000 | Exponent 1000->10000 | Exponent overall |",
             "|---|" + "---|" * (len(SCALING_KEYS) + 3)]
    for side in ("library", "baseline"):
        times = [figure(runs, SCALING_ROW.format(side, keys))[0] for keys in SCALING_KEYS]
        if None in times:
            lines.append(f"| {side} | pending |" + " |" * (len(SCALING_KEYS) + 2))
            continue

        def slope(i, j):
            return math.log(times[j] / times[i]) / math.log(SCALING_KEYS[j] / SCALING_KEYS[i])

        lines.append(f"| {side} | " + " | ".join(show_time(t) for t in times) +
                     f" | {slope(0, 1):.2f} | {slope(1, 2):.2f} | {slope(0, 2):.2f} |")
    return lines


def log_rows(runs):
    lines = []
    for name, what, _, _ in ROWS:
        run = runs.get(name, {}).get("median")
        if run is not None and run.get("log_messages", 0) > 0:
            lines.append(f"- {what}: {run['log_messages']:.0f} debug-log messages per iteration")
    return lines


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    runs = load_runs(sys.argv[1])
    print("\n".join(ratio_rows(runs)))
    print()
    print("INI load scaling (time per load; exponent of time against keys, 1 is linear):")
    print()
    print("\n".join(scaling_rows(runs)))
    logs = log_rows(runs)
    if logs:
        print()
        print("\n".join(logs))


if __name__ == "__main__":
    main()
