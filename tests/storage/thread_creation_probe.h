// Stands between the library and pthread_create in this test program, so a
// test can make the keep-alive thread's creation fail, read the attributes
// it was asked with and see its routine start and end.
#pragma once

#include <chrono>
#include <cstddef>

namespace tbx::test {

// Makes the next pthread_create fail with EAGAIN.
void fail_next_thread_creation();
// Stack size and detach state the last pthread_create was asked with
// (0 and -1 when it was given no attributes).
std::size_t last_thread_stack_size();
int last_thread_detach_state();

// Threads created so far, and those whose routine has returned.
std::size_t threads_created();
std::size_t threads_finished();
// Waits until count routines have returned: true, or false at the deadline.
bool wait_for_threads_finished(std::size_t count, std::chrono::milliseconds deadline);

} // namespace tbx::test
