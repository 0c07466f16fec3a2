// Allocation-failure injection for tests. A test program that uses these
// functions replaces malloc, calloc and realloc (and so strdup, operator new
// and everything else that allocates through them, the library included);
// allocations fail only when a test arms a failure, and only on the thread
// that armed it.
#pragma once

#include <cstddef>

namespace tbx::test {

// Makes the nth allocation from now on this thread fail (1: the next one).
void fail_nth_allocation(std::size_t n);
// Ends the armed failure, whether or not it happened.
void disarm_allocation_failure();
// Whether the armed failure has happened since fail_nth_allocation.
bool allocation_failure_fired();

// Scoped form: arms in the constructor, disarms in the destructor.
class AllocationFailure {
  public:
    explicit AllocationFailure(std::size_t n) { fail_nth_allocation(n); }
    ~AllocationFailure() { disarm_allocation_failure(); }
    AllocationFailure(const AllocationFailure &) = delete;
    AllocationFailure &operator=(const AllocationFailure &) = delete;
    bool fired() const { return allocation_failure_fired(); }
};

// Runs call() with its 1st, 2nd, ... allocation failing until a run makes
// no failed allocation; check(n) runs after each failed run (n: the failing
// allocation). Returns the number of failure points swept.
template <typename Call, typename Check>
std::size_t sweep_allocation_failures(Call &&call, Check &&check) {
    for (std::size_t n = 1;; ++n) {
        bool fired = false;
        {
            AllocationFailure failure(n);
            call();
            fired = failure.fired();
        }
        if (!fired) {
            return n - 1;
        }
        check(n);
    }
}

} // namespace tbx::test
