// Forked children for multi-process tests. A child runs a step function and
// ends with its result; pipes in both directions sequence the steps, and a
// third pipe carries the notes of the libc seams (pauses, waits), so that no
// test has to sleep to know where a child is.
#pragma once

#include <functional>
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

    // Arms a pause at the step, reported on the events pipe and resumed by
    // the parent's resume().
    void pause_at_step(int step, const char *needle) const;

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
    // The next note on the events pipe ('P' paused, 'W' waiting, 'T' timed
    // out); 0 at end of file.
    char next_event() const;
    // Waits for the given note, passing over others; false at end of file.
    bool await_event(char note) const;
    // Whether a line from the child is ready now (no waiting).
    [[nodiscard]] bool has_line_ready() const;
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
