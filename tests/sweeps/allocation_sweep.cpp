// The sweep loop of allocation_sweep.h, and the one test every row runs.
#include "allocation_sweep.h"

#include "fault_injection.h"
#include "system_state.h"
#include "test_files.h"

#include <cctype>
#include <cstdio>
#include <sys/stat.h>

namespace tbx::test {
namespace {

std::string full_state(const SweepRow &row) {
    std::string state = system_state();
    if (row.own_state) {
        state += row.own_state();
    }
    return state;
}

void run_if_set(const std::function<void()> &step) {
    if (step) {
        step();
    }
}

bool leaves_state_as_before(Ends ends) {
    return ends == Ends::kAsBefore || ends == Ends::kUndone;
}

// One run: setup, the call with allocation n failing, its check, the
// comparison of states and the teardown. Returns whether the armed failure
// happened; problem says what was wrong with the state ("" when nothing).
bool run_once(const SweepRow &row, std::size_t n, const std::string &succeeded_state, Ends &ends,
              std::string &problem) {
    run_if_set(row.setup);
    const std::string before = full_state(row);
    bool fired = false;
    {
        AllocationFailure failure(n);
        row.call();
        fired = failure.fired();
    }
    ends = row.check();
    const std::string after = full_state(row);
    const bool as_before = leaves_state_as_before(ends);
    const std::string &expected = as_before ? before : succeeded_state;
    if (after != expected) {
        problem = std::string(as_before ? "the call failed but left the state changed"
                                        : "the call succeeded but left another state") +
                  "\nexpected:\n" + expected + "actual:\n" + after;
    }
    run_if_set(row.teardown);
    return fired;
}

// The state a run without failure leaves. Taken from the second of two such
// runs, so that one-time work of the first (attaching, creating) is part of
// every later run's starting state.
std::string succeeded_state(const SweepRow &row) {
    std::string state;
    for (int run = 0; run < 2; ++run) {
        run_if_set(row.setup);
        row.call();
        EXPECT_EQ(row.check(), Ends::kAsSucceeded) << "the call fails without a failed allocation";
        state = full_state(row);
        run_if_set(row.teardown);
    }
    return state;
}

} // namespace

SweepCount sweep_row(const SweepRow &row) {
    SweepCount count;
    (void)mkdir(kScratch, 0755);
    // The library's own messages on the standard error stream are expected
    // here and would only hide the test's.
    capture_stderr([&] {
        const std::string succeeded = succeeded_state(row);
        if (::testing::Test::HasFailure()) {
            return;
        }
        // Every failure point is run, also after a broken one, so that the
        // count is complete; the first broken run is shown in full.
        std::string first_problem;
        std::string broken_points;
        for (std::size_t n = 1;; ++n) {
            SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
            Ends ends = Ends::kAsBefore;
            std::string problem;
            const bool fired = run_once(row, n, succeeded, ends, problem);
            if (!problem.empty()) {
                broken_points.append(" ").append(std::to_string(n));
                if (first_problem.empty()) {
                    first_problem = "allocation " + std::to_string(n) + " failing: " + problem;
                }
            }
            if (!fired) {
                EXPECT_EQ(ends, Ends::kAsSucceeded);
                break;
            }
            ++count.points;
            count.reported += ends == Ends::kAsBefore ? 1 : 0;
            count.documented += ends == Ends::kUndone || ends == Ends::kCompleted ? 1 : 0;
        }
        if (!first_problem.empty()) {
            ADD_FAILURE() << first_problem << "broken at allocations" << broken_points;
        }
    });
    ::testing::Test::RecordProperty("failure_points", static_cast<int>(count.points));
    ::testing::Test::RecordProperty("reported_failures", static_cast<int>(count.reported));
    ::testing::Test::RecordProperty("documented_outcomes", static_cast<int>(count.documented));
    std::printf("sweep %s: %zu failure points (%zu reported failures, %zu documented outcomes)\n",
                row.name, count.points, count.reported, count.documented);
    return count;
}

std::string row_name(const SweepRow &row) {
    std::string name;
    for (const char *c = row.name; *c != '\0'; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
    }
    return name;
}

void PrintTo(const SweepRow &row, std::ostream *out) {
    *out << row.name;
}

TEST_P(AllocationSweep, leaves_the_state_as_before_or_as_a_clean_run) {
    sweep_row(GetParam());
}

} // namespace tbx::test
