// The debug-log messages of this process, as the multi-process harness's
// own quorprintf keeps them (without allocating, so that allocation
// failures can be swept through logging code).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tbx::test {

// Forgets the messages kept so far.
void clear_log();
std::vector<std::string> log_lines();
int log_level(std::size_t index);
std::string log_text();
// The number of messages that contain fragment.
std::size_t count_in_log(const std::string &fragment);
// Messages that contain ".<function>: <text>", that is, text logged by
// function right after the message prefix.
std::size_t count_logged(const std::string &function, const std::string &text);

} // namespace tbx::test
