// The allocation-failure sweep of one exported call: the call runs once with
// nothing failing, then with its 1st, 2nd, ... allocation failing until a run
// makes no failed allocation. After every run the call's result is checked
// and the whole observable state (tables, locks, files, descriptors) must be
// what it was before the run, or what the run without failure left.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>

namespace tbx::test {

// Which state a run ended in, as the call's result says.
enum class Ends {
    kAsBefore,    // the call reported its failure: nothing may have changed
    kAsSucceeded, // the call did its work: the state is that of a clean run
    // An outcome its family documents for the failure, which changes some
    // state; the check verified it and then undid it (the state must be as
    // before) or completed the work (as after a clean run).
    kUndone,
    kCompleted,
};

struct SweepRow {
    const char *name;
    // Brings the state every run starts from (may be empty).
    std::function<void()> setup;
    // The exported call, with a failure armed: it only stores its results,
    // since anything else it did would allocate too.
    std::function<void()> call;
    // With nothing armed: checks the stored results, releases what the call
    // handed out and says which state the run must have left.
    std::function<Ends()> check;
    // Back to the program's base state after every run (may be empty).
    std::function<void()> teardown;
    // State only this row keeps, compared with the rest (may be empty).
    std::function<std::string()> own_state;
};

struct SweepCount {
    std::size_t points = 0;     // allocations made to fail, one per run
    std::size_t reported = 0;   // runs that ended kAsBefore
    std::size_t documented = 0; // runs that ended kUndone or kCompleted
};

// Sweeps row and checks every run; the count is also printed and recorded
// as the test's properties.
SweepCount sweep_row(const SweepRow &row);

// gtest's name of a row, and how it is shown.
std::string row_name(const SweepRow &row);
void PrintTo(const SweepRow &row, std::ostream *out);

// One test per row: each family instantiates it with its table.
class AllocationSweep : public ::testing::TestWithParam<SweepRow> {};

} // namespace tbx::test
