// Runs the same work in several processes at once, made by fork, and times
// it from the moment all of them are ready until the last one is done: the
// measure of the rows where processes compete for what the library shares
// between them.
#pragma once

#include <functional>
#include <string>

namespace tbx::bench {

struct WorkersOutcome {
    bool ok = false;
    // From the common start to the last worker's end of its work.
    double seconds = 0;
    // Why the run failed, when it did.
    std::string error;
};

// Forks `processes` workers. Each runs prepare(worker), which is not timed
// (attaching to what it will use, say), waits for the common start, then
// runs work(worker). Either returns false to report a failure. A worker
// that outlives the benchmark program is killed with it.
WorkersOutcome run_forked_workers(int processes, const std::function<bool(int)> &prepare,
                                  const std::function<bool(int)> &work);

} // namespace tbx::bench
