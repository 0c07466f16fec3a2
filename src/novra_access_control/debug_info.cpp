// printDebugInfo. The listing comes from "/bin/ls" started directly with a
// fixed argument vector and an empty environment, so neither a shell nor the
// caller's PATH decides what runs; its output is read through a pipe.
#include "debug_info.h"

#include "os/files.h"
#include "shared_table.h"
#include "util/debug_log.h"
#include "util/system_accounts.h"
#include "util/unique_fd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tbx::access_control {

namespace {

constexpr const char *kStep = "printDebugInfo";
constexpr int kPieceSize = 128; // 127 characters and the terminator

// "ls -la <semaphore file>" with its standard output on a pipe.
class Listing {
  public:
    Listing() noexcept = default;
    ~Listing() { finish(); }
    Listing(const Listing &) = delete;
    Listing &operator=(const Listing &) = delete;

    bool start() noexcept {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            return false;
        }
        util::UniqueFd output(fds[0]);
        util::UniqueFd input(fds[1]);
        if (!spawn(input.get())) {
            return false;
        }
        input.reset();
        stream_ = os::fdopen(output.get(), "r");
        if (stream_ == nullptr) {
            return false;
        }
        output.release();
        return true;
    }

    [[nodiscard]] FILE *stream() const noexcept { return stream_; }

    // Closes the pipe and collects the child; false when it cannot be
    // collected.
    bool finish() noexcept {
        if (stream_ != nullptr) {
            (void)std::fclose(stream_);
            stream_ = nullptr;
        }
        if (child_ < 0) {
            return true;
        }
        int status = 0;
        pid_t waited = 0;
        do {
            waited = waitpid(child_, &status, 0);
        } while (waited < 0 && errno == EINTR);
        child_ = -1;
        return waited >= 0;
    }

  private:
    bool spawn(int output) noexcept {
        posix_spawn_file_actions_t actions;
        if (posix_spawn_file_actions_init(&actions) != 0) {
            return false;
        }
        // posix_spawn takes the vector as char *const[] but never writes it.
        char *argv[] = {const_cast<char *>("ls"), const_cast<char *>("-la"),
                        const_cast<char *>(kSemaphoreFile), nullptr};
        char *envp[] = {nullptr};
        pid_t child = -1;
        const bool started =
            posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO) == 0 &&
            posix_spawn(&child, "/bin/ls", &actions, nullptr, argv, envp) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (started) {
            child_ = child;
        }
        return started;
    }

    FILE *stream_ = nullptr;
    pid_t child_ = -1;
};

} // namespace

int32_t print_debug_info() noexcept {
    char executable[1024];
    const ssize_t length = os::readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length < 0) {
        TBX_LOG(log::kError, kStep, "readlink");
        return 1;
    }
    executable[length] = '\0';
    TBX_LOG(log::kInfo, kStep, "%s: Process Name %s\n", kStep, executable);

    char user[256];
    if (!accounts::effective_user_name(user, sizeof user)) {
        TBX_LOG(log::kError, kStep, "getpwuid");
        return 1;
    }
    TBX_LOG(log::kInfo, kStep, "%s: Current user: %s\n", kStep, user);

    Listing listing;
    if (!listing.start()) {
        TBX_LOG(log::kError, kStep, "popen error");
        return 1;
    }
    char piece[kPieceSize];
    while (std::fgets(piece, sizeof piece, listing.stream()) != nullptr) {
        TBX_LOG(log::kInfo, kStep, "%s:%s", kStep, piece);
    }
    if (!listing.finish()) {
        TBX_LOG(log::kError, kStep, "pclose error");
        return 1;
    }
    return 0;
}

} // namespace tbx::access_control
