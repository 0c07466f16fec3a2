// A forked process that prepares a state (grants, a held semaphore, a file
// lock), reports whether that worked, and keeps the state until the test
// releases it or kills it. Pipes sequence both sides: nothing sleeps.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace tbx::test {

class StateHolder {
  public:
    // Forks; the child runs prepare() and then waits for the release.
    explicit StateHolder(const std::function<bool()> &prepare);
    ~StateHolder();
    StateHolder(const StateHolder &) = delete;
    StateHolder &operator=(const StateHolder &) = delete;

    // Waits for the child's report: true when prepare() succeeded.
    bool ready();
    [[nodiscard]] pid_t pid() const { return pid_; }
    // The child's name as /proc shows it.
    [[nodiscard]] std::string name() const;
    // SIGKILL and reap: the child ends with its state in place.
    void kill_now();

  private:
    pid_t pid_ = -1;
    int report_ = -1;  // child to test
    int release_ = -1; // test to child; closing it releases the child
};

} // namespace tbx::test
