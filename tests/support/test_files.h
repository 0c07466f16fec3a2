// Small file and stream helpers for tests running inside the sandbox.
#pragma once

#include <functional>
#include <string>

namespace tbx::test {

// Writes text to path, replacing the file; fails the test on error.
void write_file(const std::string &path, const std::string &text);
// The whole content of path ("" when it cannot be read).
std::string read_file(const std::string &path);
bool path_exists(const std::string &path);

// Runs body() with the standard error stream captured; returns the text.
std::string capture_stderr(const std::function<void()> &body);

// The debug-log messages captured since the last clear, one per line.
std::string debug_log_text();

} // namespace tbx::test
