// A relative path with a ".." component is refused before the partition is
// touched, by every call that takes one; ".." inside a name is a name.
#include "partition_fixture.h"

#include <dirent.h>

namespace tbx::test {
namespace {

using ParentComponentTest = PartitionKindTest;

// Feeds the same paths to each call that takes one and tells refused from accepted by the result
// and by the count of root requests in the log. Refusal goes by component and not by destination:
// "a/.." would lead only to the root, yet it is refused too. The second test shows the other side,
// where a component that merely contains two dots works like any name.
TEST_P(ParentComponentTest, paths_with_a_dotdot_component_are_refused_untouched) {
    make_directories(content("a"));
    for (const wchar_t *path :
         {L"..", L"../x", L"a/../..", L"a/..", L"./..", L"a//../../../tmp/outside/marker.txt",
          L"../../../../../tmp/outside/marker.txt", L"../../../../../tmp/outside/dir"}) {
        SCOPED_TRACE(testing::Message() << path);
        quordlog_capture_clear();
        FILE *stream = reinterpret_cast<FILE *>(&stream);
        EXPECT_EQ(novra_fopen_1(label(), path, "r", &stream), EFI_NOT_FOUND);
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(novra_mkdir_1(label(), path), nullptr);
        EXPECT_EQ(novra_open_dir_1(label(), path), nullptr);
        EXPECT_EQ(novra_fdelete_1(label(), path), EFI_INVALID_PARAMETER);
        EXPECT_EQ(novra_fdelete_with_filter(label(), path, L""), EFI_INVALID_PARAMETER);
        // Covers all five calls, since the log was cleared at the start of the round.
        EXPECT_EQ(root_requests(), 0u) << "the partition is not touched";
    }
    EXPECT_TRUE(path_exists(content("a")));
}

TEST_P(ParentComponentTest, dots_inside_names_are_ordinary) {
    int reserved = 0;
    for (const wchar_t *path : {L"v1..2.txt", L"...", L"..a", L"a..", L"x/..y"}) {
        SCOPED_TRACE(testing::Message() << path);
        // Only "x/..y" needs this directory; repeating it is harmless because make_directories
        // accepts what exists.
        make_directories(content("x"));
        FILE *stream = nullptr;
        ASSERT_EQ(novra_fopen_1(label(), path, "w", &stream), EFI_SUCCESS);
        EXPECT_EQ(novra_fclose_1(label(), stream, &reserved), EFI_SUCCESS);
        // Success here shows that the path was not refused, not that a file went away, as a
        // missing file gives the same result.
        EXPECT_EQ(novra_fdelete_1(label(), path), EFI_SUCCESS);
    }
    DIR *directory = novra_mkdir_1(label(), L"d..d");
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(novra_close_dir_1(label(), directory), EFI_SUCCESS);
}

TBX_FOR_BOTH_PARTITION_KINDS(ParentComponentTest);

} // namespace
} // namespace tbx::test
