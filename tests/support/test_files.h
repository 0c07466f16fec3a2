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
// Whether nobody holds the lock file "/mmc1/<label>.img.lck" (probed with a
// non-blocking flock that is given back at once; a missing file is free).
bool lock_file_is_free(const std::string &label);

// Runs body() with the standard error stream captured; returns the text.
std::string capture_stderr(const std::function<void()> &body);

// The debug-log messages captured since the last clear, one per line.
std::string debug_log_text();

} // namespace tbx::test
