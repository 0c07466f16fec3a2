// A forked child that runs one function, with three pipes: lines from the
// parent, lines to the parent, and single-byte events (fault points, waits)
// to the parent. Every read of the parent has a deadline, so that a child
// stuck for good fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tbx::test {

// The child's ends.
struct ChildEnds {
    int commands; // lines from the parent
    int replies;  // lines to the parent
    int events;   // event bytes to the parent

    std::string next_command() const; // "" when the parent has gone
    void reply(const std::string &line) const;
};

class ForkedProcess {
  public:
    // The child runs body and exits with its result.
    explicit ForkedProcess(const std::function<int(const ChildEnds &)> &body);
    ~ForkedProcess();
    ForkedProcess(const ForkedProcess &) = delete;
    ForkedProcess &operator=(const ForkedProcess &) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    void command(const std::string &line) const;
    // The next line, or none by the deadline (or at the child's end).
    std::optional<std::string> reply(std::chrono::milliseconds deadline) const;
    // Whether a line is ready now.
    [[nodiscard]] bool reply_ready() const;
    // Waits for the event byte, passing over others; false by the deadline.
    bool event(char wanted, std::chrono::milliseconds deadline) const;

    void kill_now(); // SIGKILL, then reaped
    int finish();    // exit status once it ends (128 + signal when killed)

  private:
    pid_t pid_ = -1;
    int commands_ = -1;
    int replies_ = -1;
    int events_ = -1;
    int status_ = -1;
};

} // namespace tbx::test
