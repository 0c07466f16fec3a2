// Streams inside partitions: opening through the "%s/%ls" path join, the
// partition held until the close, the failures that give it back, the
// stream size and the modes of the standard stream open.
#include "fault_injection.h"
#include "partition_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tbx::test {
namespace {

using FileStreamTest = PartitionKindTest;

// Only its address is used, as the close's third argument and as a non-null value for a stream
// that a failed open has to clear.
int g_reserved;

TEST_P(FileStreamTest, written_file_lands_in_the_partition_and_reads_back) {
    FILE *stream = nullptr;
    ASSERT_EQ(novra_fopen_1(label(), L"notes.txt", "w", &stream), EFI_SUCCESS);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(partitions_held(), 1u) << "held until the close";
    // May stay in the stream's buffer until the close, which is why the file is read back only
    // after it.
    std::fputs("hello partition", stream);
    EXPECT_EQ(novra_fclose_1(label(), stream, &g_reserved), EFI_SUCCESS);
    EXPECT_EQ(partitions_held(), 0u);
    EXPECT_EQ(read_file(content("notes.txt")), "hello partition");

    ASSERT_EQ(novra_fopen_1(label(), L"notes.txt", "r", &stream), EFI_SUCCESS);
    // "hello partition" is 5 + 1 + 9 = 15 bytes, and offset 6 is its "p". getSize must report the
    // whole length and leave the position there, so that the next read returns that letter.
    ASSERT_EQ(std::fseek(stream, 6, SEEK_SET), 0);
    EXPECT_EQ(getSize(stream), 15u);
    EXPECT_EQ(std::ftell(stream), 6) << "the position stays where it was";
    EXPECT_EQ(std::fgetc(stream), 'p');
    EXPECT_EQ(novra_fclose_1(label(), stream, &g_reserved), EFI_SUCCESS);
}

TEST_P(FileStreamTest, wide_path_is_joined_in_the_locale_encoding) {
    // The directory is made from UTF-8 bytes and then named in wide characters, so the open finds
    // it only if the conversion gives the same bytes: U+00E9 has to become C3 A9. This needs a
    // UTF-8 locale.
    make_directories(content("d\xC3\xA9j\xC3\xA0"));
    FILE *stream = nullptr;
    ASSERT_EQ(novra_fopen_1(label(), L"d\u00E9j\u00E0/\u65E5\u672C.txt", "w", &stream),
              EFI_SUCCESS);
    EXPECT_EQ(novra_fclose_1(label(), stream, &g_reserved), EFI_SUCCESS);
    EXPECT_TRUE(path_exists(content("d\xC3\xA9j\xC3\xA0/\xE6\x97\xA5\xE6\x9C\xAC.txt")));

    ASSERT_EQ(novra_fopen_1(label(), L"//d\u00E9j\u00E0//\u65E5\u672C.txt", "r", &stream),
              EFI_SUCCESS)
        << "extra slashes stay inside the root";
    EXPECT_EQ(novra_fclose_1(label(), stream, &g_reserved), EFI_SUCCESS);
}

TEST_P(FileStreamTest, failed_open_leaves_stream_null_and_gives_back) {
    struct Case {
        const char *name;
        const wchar_t *path;
        const char *mode;
        // Whether the call gets as far as asking for the root: a null path or mode is refused
        // before that, the other faults show only after it.
        bool root_asked;
    };
    const Case cases[] = {
        {"file missing", L"missing.txt", "r", true},
        {"directory missing", L"no/such.txt", "w", true},
        {"path does not convert", L"bad\xD800.txt", "w", true},
        {"mode refused", L"notes.txt", "q", true},
        {"no mode", L"notes.txt", nullptr, false},
        {"no path", nullptr, "r", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        quordlog_capture_clear();
        // Non-null at the start of each case, so a null afterwards was written by the call.
        FILE *stream = reinterpret_cast<FILE *>(&g_reserved);
        EXPECT_EQ(novra_fopen_1(label(), c.path, c.mode, &stream), EFI_NOT_FOUND);
        // With a null argument only the result is checked; what becomes of the stream is left
        // open.
        if (c.mode != nullptr && c.path != nullptr) {
            EXPECT_EQ(stream, nullptr);
        }
        EXPECT_EQ(root_requests(), c.root_asked ? 1u : 0u);
        // Holds for both kinds: no grant was taken, or the one taken was given back.
        EXPECT_EQ(partitions_held(), 0u);
    }
    // The place for the stream is null as well, so the refusal must not write through it.
    EXPECT_EQ(novra_fopen_1(nullptr, L"x", "r", nullptr), EFI_NOT_FOUND);
}

TEST_P(FileStreamTest, close_needs_all_three_arguments) {
    FILE *stream = nullptr;
    ASSERT_EQ(novra_fopen_1(label(), L"notes.txt", "w", &stream), EFI_SUCCESS);
    // Each of the three calls leaves out a different argument, and none of them may close the
    // stream or give the partition back.
    EXPECT_EQ(novra_fclose_1(nullptr, stream, &g_reserved), EFI_INVALID_PARAMETER);
    EXPECT_EQ(novra_fclose_1(label(), nullptr, &g_reserved), EFI_INVALID_PARAMETER);
    EXPECT_EQ(novra_fclose_1(label(), stream, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(partitions_held(), 1u) << "nothing was closed";
    // glibc's fputs returns 1 on success; the C standard promises only a value that is not
    // negative.
    EXPECT_EQ(std::fputs("still open", stream), 1) << "the stream is still usable";
    EXPECT_EQ(novra_fclose_1(label(), stream, &g_reserved), EFI_SUCCESS);
}

TEST_P(FileStreamTest, modes_open_as_the_standard_stream_open_does) {
    write_file(content("inside.txt"), "inside");
    make_symlink("inside.txt", content("to_inside"));
    struct Case {
        const wchar_t *path;
        const char *mode;
        uint32_t expected;
    };
    // The order matters: the first "wx" creates new.txt, the second fails because the file now
    // exists, and "a+e" then opens that same file. A trailing slash asks for a directory, so
    // inside.txt/ fails, and an empty path names no file.
    const Case cases[] = {
        {L"inside.txt", "r", EFI_SUCCESS},
        {L"to_inside", "r", EFI_SUCCESS},
        {L"//inside.txt", "r+", EFI_SUCCESS},
        {L"new.txt", "wx", EFI_SUCCESS},
        {L"new.txt", "wx", EFI_NOT_FOUND},
        {L"new.txt", "a+e", EFI_SUCCESS},
        {L"missing.txt", "r", EFI_NOT_FOUND},
        {L"inside.txt/", "r", EFI_NOT_FOUND},
        {L"", "r", EFI_NOT_FOUND},
        {L"", "w", EFI_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " " << c.mode);
        FILE *stream = nullptr;
        EXPECT_EQ(novra_fopen_1(label(), c.path, c.mode, &stream), c.expected);
        // A refused open leaves the stream null, so only the cases that succeeded have something
        // to close.
        if (stream != nullptr) {
            EXPECT_EQ(novra_fclose_1(label(), stream, &g_reserved), EFI_SUCCESS);
        }
    }
}

TEST_P(FileStreamTest, no_memory_gives_the_partition_back) {
    write_file(content("notes.txt"), "abc");
    FILE *stream = nullptr;
    uint32_t result = 0;
    sweep_allocation_failures([&] { result = novra_fopen_1(label(), L"notes.txt", "r", &stream); },
                              [&](std::size_t) {
                                  // An open may still succeed when an allocation failed; its
                                  // stream is closed here, or its grant would count as held below.
                                  if (result == EFI_SUCCESS) {
                                      novra_fclose_1(label(), stream, &g_reserved);
                                  } else {
                                      // Two codes are allowed, because the memory can run out at
                                      // different points of the open.
                                      EXPECT_THAT(result,
                                                  testing::AnyOf(EFI_NOT_FOUND, EFI_ACCESS_DENIED));
                                      EXPECT_EQ(stream, nullptr);
                                  }
                                  EXPECT_EQ(partitions_held(), 0u);
                              });
    ASSERT_EQ(result, EFI_SUCCESS);
    // Closes the stream of the sweep's last run. This holds only if that run did not go through
    // the check above, which closes each success itself.
    EXPECT_EQ(novra_fclose_1(label(), stream, &g_reserved), EFI_SUCCESS);
}

// The stream's descriptor has the status flags of its mode, and blocks
// again after the open that never waits.
TEST_P(FileStreamTest, stream_has_the_status_flags_of_its_mode) {
    const struct {
        const char *mode;
        bool append;
    } cases[] = {{"r", false}, {"r+", false}, {"w", false}, {"a", true}, {"a+", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // Written anew for each mode, because "w" truncates the file and "r" needs one that
        // exists.
        write_file(content("notes.txt"), "abc");
        FILE *stream = nullptr;
        ASSERT_EQ(novra_fopen_1(label(), L"notes.txt", c.mode, &stream), EFI_SUCCESS);
        // Asks the descriptor itself: the flags as they are after the open, not the ones it was
        // opened with.
        const int flags = fcntl(fileno(stream), F_GETFL);
        EXPECT_EQ(flags & O_NONBLOCK, 0);
        EXPECT_EQ((flags & O_APPEND) != 0, c.append);
        EXPECT_EQ(novra_fclose_1(label(), stream, &g_reserved), EFI_SUCCESS);
    }
}

// What another program left in a partition never makes an open wait, and
// a refusal gives the partition back: the next holder gets it at once.
TEST_P(FileStreamTest, a_fifo_is_refused_without_waiting) {
    // Nobody holds the other end, so a plain open for reading or for writing alone would block
    // here until someone did.
    ASSERT_EQ(mkfifo(content("pipe").c_str(), 0666), 0);
    make_symlink("pipe", content("to_pipe"));
    for (const wchar_t *path : {L"pipe", L"to_pipe"}) {
        for (const char *mode : {"r", "w", "a+", "r+"}) {
            SCOPED_TRACE(testing::Message() << path << " " << mode);
            FILE *stream = nullptr;
            EXPECT_EQ(novra_fopen_1(label(), path, mode, &stream), EFI_NOT_FOUND);
            EXPECT_EQ(stream, nullptr);
            EXPECT_EQ(partitions_held(), 0u);
        }
    }
    // One line for each of the four modes by the direct path. The opens through the link do not
    // count, as their message would name to_pipe.
    EXPECT_EQ(logged_count("cannot open pipe: it is not a regular file"), 4u);
    EXPECT_EQ(novra_open_dir_1(label(), L"pipe"), nullptr);
    DirListNode *list = nullptr;
    // A fifo in the root must not make the listing fail or wait either.
    EXPECT_EQ(novra_GetDirList_1(label(), &list), EFI_SUCCESS);
    while (list != nullptr) {
        DirListNode *next = list->next;
        std::free(list->name);
        std::free(list);
        list = next;
    }
    EXPECT_EQ(retry_pauses(), 0u) << "no holder was waited for";
}

// On a full disk the close cannot write what the stream buffered: the
// caller learns it, and the partition is given back all the same.
using FullPartition = PartitionTest;

TEST_F(FullPartition, a_close_that_cannot_write_out_fails) {
    const auto content = [](const char *name) { return kGranted.content + "/" + name; };
    const wchar_t *label = kGranted.label;
    // Mounted over the partition's content, so that only this small file system fills up; it must
    // outlive the streams opened on it.
    const ScopedMount tiny(kGranted.content, "tmpfs", "size=4k");
    // Written before the filler takes the rest of the space, so that there is a file to read at
    // the end.
    write_file(content("kept.txt"), "kept");
    {
        const int filler = open(content("filler").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(filler, 0);
        const std::string block(4096, 'f');
        // Goes on until a write takes nothing more, so the loop does not depend on how much room
        // was left.
        while (write(filler, block.data(), block.size()) > 0) {
        }
        close(filler);
    }
    FILE *stream = nullptr;
    // Creating an empty file takes no data block, so the open succeeds although the disk is full.
    ASSERT_EQ(novra_fopen_1(label, L"lost.txt", "w", &stream), EFI_SUCCESS);
    // The 9 bytes fit in the stream's buffer, so the lack of space shows only when the close
    // writes them out.
    EXPECT_EQ(std::fputs("123456789", stream), 1) << "buffered, not yet written";
    EXPECT_EQ(novra_fclose_1(label, stream, &g_reserved), EFI_DEVICE_ERROR);
    EXPECT_EQ(partitions_held(), 0u);
    EXPECT_EQ(logged_count("the stream's close failed, what it still held is not written: "
                           "No space left on device"),
              1u);
    // Reading needs no free space, so this open fails only if the failed close had kept the
    // partition.
    ASSERT_EQ(novra_fopen_1(label, L"kept.txt", "r", &stream), EFI_SUCCESS)
        << "the partition can be had again";
    EXPECT_EQ(novra_fclose_1(label, stream, &g_reserved), EFI_SUCCESS);
}

TEST(StreamSize, null_stream_has_size_0) {
    // A null stream counts as empty and must not be touched.
    EXPECT_EQ(getSize(nullptr), 0u);
}

TBX_FOR_BOTH_PARTITION_KINDS(FileStreamTest);

} // namespace
} // namespace tbx::test
