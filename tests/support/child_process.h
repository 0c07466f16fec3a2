// Forked children for multi-process tests. A child runs a body and ends with
// its result; pipes in both directions carry lines that sequence the steps,
// and a third pipe carries the single-byte notes of the fault points
// (pauses, waits), so that no test has to sleep to know where a child is.
// The parent's reads can be given a deadline, so that a child stuck for
// good fails the test instead of hanging it.
#pragma once

#include "fault_points.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tbx::test {

// The child's side.
class Channel {
  public:
    Channel(int in, int out, int events) : in_(in), out_(out), events_(events) {}
    void send(const std::string &line) const; // one line to the parent
    std::string receive() const;              // next line from the parent; "" at end of file
    [[nodiscard]] int in() const { return in_; }
    [[nodiscard]] int events() const { return events_; }

    // Arms a pause at the first such step, reported on the events pipe and
    // resumed by the parent's resume().
    void pause_at(Call call, const char *needle) const;
    // Arms a stop for good at the nth step from now, reported on the events
    // pipe; the parent kills the child there.
    void stop_at(std::size_t n, bool after) const;

  private:
    int in_;
    int out_;
    int events_;
};

class Child {
  public:
    // Forks; the child runs body and _exits with its result (0: success).
    explicit Child(const std::function<int(Channel &)> &body);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    void send(const std::string &line) const;
    std::string receive() const; // "" at end of file
    // The next line, or none by the deadline (or at the child's end).
    std::optional<std::string> receive(std::chrono::milliseconds deadline) const;
    // Whether a line from the child is ready now (no waiting).
    [[nodiscard]] bool has_line_ready() const;
    // The next note on the events pipe ('P' paused, 'W' waiting, 'T' timed
    // out); 0 at end of file.
    char next_event() const;
    // Waits for the given note, passing over others; false at end of file
    // (or, given a deadline, when the deadline passes first).
    bool await_event(char note) const;
    bool await_event(char note, std::chrono::milliseconds deadline) const;
    void resume() const; // lets a paused child go on

    void kill_now(); // SIGKILL and reap
    int wait();      // exit status, or 128 + signal number

  private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    int events_ = -1;
    int status_ = -1;
};

} // namespace tbx::test
