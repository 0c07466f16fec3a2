// The flags the library passes when it calls openat2 itself. A 64-bit
// kernel adds O_LARGEFILE to every open, a 32-bit one only when the caller
// asks (the C library asks for its own opens, but a raw openat2 must ask
// itself, or a file over 2 GiB fails with EOVERFLOW); beside O_PATH the
// kernel refuses it. An emulator on a 64-bit host hides both, so the flags
// are checked where they are passed.
#include "openat2_probe.h"
#include "partition_fixture.h"

#include <fcntl.h>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace tbx::test {
namespace {

int g_reserved;

static_assert(sizeof(long) == 8 || O_LARGEFILE != 0, "a 32-bit kernel needs O_LARGEFILE asked for");

// The flags of the first openat2 that action makes, in a child process:
// a process asks openat2 at most once where the kernel lacks it.
uint64_t first_openat2_flags(const std::function<void()> &action) {
    int pipe_fds[2];
    EXPECT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_fds[0]);
        clear_openat2_flags_seen();
        action();
        const std::vector<uint64_t> seen = openat2_flags_seen();
        const uint64_t first = seen.empty() ? ~uint64_t{0} : seen.front();
        _exit(write(pipe_fds[1], &first, sizeof first) == sizeof first ? 0 : 1);
    }
    close(pipe_fds[1]);
    uint64_t first = 0;
    EXPECT_EQ(read(pipe_fds[0], &first, sizeof first), static_cast<ssize_t>(sizeof first));
    close(pipe_fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(first, ~uint64_t{0}) << "no openat2 was asked for";
    return first;
}

TEST_F(PartitionTest, raw_openat2_asks_for_large_files_except_beside_o_path) {
    make_directories(kGranted.content + "/d");
    write_file(kGranted.content + "/d/f", "x");
    const uint64_t stream_flags = first_openat2_flags([] {
        FILE *stream = nullptr;
        if (novra_fopen_1(kGranted.label, L"d/f", "r", &stream) == EFI_SUCCESS) {
            novra_fclose_1(kGranted.label, stream, &g_reserved);
        }
    });
    EXPECT_EQ(stream_flags & O_LARGEFILE, static_cast<uint64_t>(O_LARGEFILE));
    EXPECT_EQ(stream_flags & O_ACCMODE, static_cast<uint64_t>(O_RDONLY));

    // A removal first finds the directory holding its last component.
    const uint64_t parent_flags =
        first_openat2_flags([] { novra_fdelete_1(kGranted.label, L"d/f"); });
    EXPECT_NE(parent_flags & O_PATH, 0u);
    EXPECT_EQ(parent_flags & O_LARGEFILE, 0u);
}

} // namespace
} // namespace tbx::test
