// Small file and stream helpers for tests running inside the sandbox.
#include "test_files.h"

#include "quordlog_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tbx::test {

void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // A failed ASSERT returns from this helper only; the calling test runs on.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    out << text;
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool path_exists(const std::string &path) {
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

bool lock_file_is_free(const std::string &label) {
    const std::string path = "/mmc1/" + label + ".img.lck";
    // Without O_CREAT the probe leaves no file behind. A flock belongs to the open file
    // description, so this fresh one conflicts even with a lock held by the same process.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return free;
}

std::string capture_stderr(const std::function<void()> &body) {
    // Flushing before each switch keeps buffered text on its own side. Redirecting the descriptor
    // itself also catches output that bypasses stdio.
    std::fflush(stderr);
    char name[] = "/tmp/stderr.XXXXXX";
    const int capture = mkstemp(name);
    const int saved = dup(STDERR_FILENO);
    dup2(capture, STDERR_FILENO);
    body();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(capture);
    std::string text = read_file(name);
    unlink(name);
    return text;
}

std::string debug_log_text() {
    std::string text;
    for (size_t i = 0; i < quordlog_capture_count(); ++i) {
        // No separator is added; line breaks come from the messages themselves.
        text += quordlog_capture_text(i);
    }
    return text;
}

} // namespace tbx::test
