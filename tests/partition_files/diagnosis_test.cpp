// What the file operations say on the debug log when they refuse their
// input or find nothing: one line of their own beside the described
// results and messages, which stay as they are.
#include "partition_fixture.h"

#include <dirent.h>
#include <functional>

namespace tbx::test {
namespace {

// Only its address matters: it gives the close a third argument that is not null, so that the null
// stream is the one thing to refuse.
int g_reserved;

// Runs each refusal by itself and compares three things: the returned code, the exact text of the
// reason, and that no second reason is logged beside it.
TEST_F(PartitionTest, file_operations_say_why_they_refuse) {
    // The link serves the cases that lead outside, and the plain file serves the one that has a
    // file where a directory should be.
    make_symlink(kOutsideMarker, kGranted.content + "/out");
    write_file(kGranted.content + "/plain", "x");
    const wchar_t *const label = kGranted.label;
    FILE *stream = nullptr;
    DIR *no_dir = nullptr;
    struct Case {
        const char *line; // after "operation_diagnosis.cpp.#."
        // Kept as a function, so that the call runs inside the loop, after the log was cleared,
        // and not while the table is being built.
        std::function<uint32_t()> call;
        uint32_t result;
    };
    // novra_mkdir_1 returns a pointer, so its case turns null into 0 to fit the table. Two of the
    // removals succeed and still log a line, because nothing was there to remove. The path with a
    // lone surrogate and a newline is logged with both escaped, which keeps the message on one
    // line.
    const Case cases[] = {
        {"novra_fopen_1: novra_fopen_1: refused: label is null\n",
         [&] { return novra_fopen_1(nullptr, L"x", "r", &stream); }, EFI_NOT_FOUND},
        {"novra_fopen_1: novra_fopen_1: refused: mode is null\n",
         [&] { return novra_fopen_1(label, L"x", nullptr, &stream); }, EFI_NOT_FOUND},
        {"novra_fopen_1: novra_fopen_1: NVX025: refused path a/../x: it has a \"..\" component\n",
         [&] { return novra_fopen_1(label, L"a/../x", "r", &stream); }, EFI_NOT_FOUND},
        {"novra_fopen_1: novra_fopen_1: NVX025: refused mode \"zz\": the stream open does not "
         "take it\n",
         [&] { return novra_fopen_1(label, L"x", "zz", &stream); }, EFI_NOT_FOUND},
        {"novra_fopen_1: novra_fopen_1: NVX025: cannot open missing.txt: it does not exist\n",
         [&] { return novra_fopen_1(label, L"missing.txt", "r", &stream); }, EFI_NOT_FOUND},
        {"novra_fopen_1: novra_fopen_1: NVX025: cannot open out: it leads outside the partition "
         "(an absolute link, or one that climbs out)\n",
         [&] { return novra_fopen_1(label, L"out", "r", &stream); }, EFI_NOT_FOUND},
        {"novra_fopen_1: novra_fopen_1: NVX025: path bad\\uD800\\u000A: it does not convert to the "
         "locale's multibyte text\n",
         [&] { return novra_fopen_1(label, L"bad\xD800\n", "r", &stream); }, EFI_NOT_FOUND},
        {"novra_fclose_1: novra_fclose_1: refused: stream is null\n",
         [&] { return novra_fclose_1(label, nullptr, &g_reserved); }, EFI_INVALID_PARAMETER},
        {"novra_mkdir_1: novra_mkdir_1: NVX025: cannot make or open the directory no/parent: it "
         "does not exist\n",
         [&] { return novra_mkdir_1(label, L"no/parent") == nullptr ? 0u : 1u; }, 0},
        {"novra_close_dir_1: novra_close_dir_1: refused: dir is null\n",
         [&] { return novra_close_dir_1(label, no_dir); }, EFI_INVALID_PARAMETER},
        {"novra_GetDirList_1: novra_GetDirList_1: refused: listOut is null\n",
         [&] { return novra_GetDirList_1(label, nullptr); }, EFI_INVALID_PARAMETER},
        {"novra_fdelete_1: novra_fdelete_1: NVX025: found nothing to remove at never: it does "
         "not exist\n",
         [&] { return novra_fdelete_1(label, L"never"); }, EFI_SUCCESS},
        {"novra_fdelete_1: novra_fdelete_1: NVX025: did not remove all of out/x: it leads "
         "outside the partition (an absolute link, or one that climbs out)\n",
         [&] { return novra_fdelete_1(label, L"out/x"); }, EFI_ABORTED},
        {"novra_fdelete_1: novra_fdelete_1: NVX025: found nothing to remove at plain/x: a "
         "component on its way is not a directory\n",
         [&] { return novra_fdelete_1(label, L"plain/x"); }, EFI_SUCCESS},
        {"novra_fdelete_with_filter: novra_fdelete_with_filter: refused: filter is null\n",
         [&] { return novra_fdelete_with_filter(label, L"x", nullptr); }, EFI_INVALID_PARAMETER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Cleared for each case; without it the lines of earlier cases would add to the counts
        // below.
        quordlog_capture_clear();
        EXPECT_EQ(c.call(), c.result) << "the described result";
        EXPECT_EQ(logged_count(std::string("operation_diagnosis.cpp.#.") + c.line), 1u);
        // Counted by the source name alone: the check above finds the expected line, and this one
        // fails if a second line with another text came with it.
        EXPECT_EQ(logged_count("operation_diagnosis.cpp"), 1u) << "one line of ours";
        // Goes over all captured lines, not just the reason, so a line that any part of the call
        // logs with another level or module fails the case too.
        for (std::size_t i = 0; i < quordlog_capture_count(); ++i) {
            EXPECT_EQ(quordlog_capture_level(i), 4);
            EXPECT_EQ(quordlog_capture_module(i), 31);
        }
    }
}

TEST_F(PartitionTest, open_dir_says_why_after_its_described_message) {
    std::string said;
    // gone is missing from a partition that can be had, so the failure comes from opening the
    // directory and not from getting the root.
    said = capture_stderr([] { EXPECT_EQ(novra_open_dir_1(kGranted.label, L"gone"), nullptr); });
    // Compared whole: stderr carries the root, a slash and the path as given, and nothing of the
    // reason, which goes to the debug log alone.
    EXPECT_EQ(said, "novra_open_dir_1: opendir returned null for = /mmc1/nvx025/gone\n");
    EXPECT_EQ(logged_count("operation_diagnosis.cpp.#.novra_open_dir_1: novra_open_dir_1: NVX025: "
                           "cannot open the directory gone: it does not exist\n"),
              1u);
}

} // namespace
} // namespace tbx::test
