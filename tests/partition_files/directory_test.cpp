// Directories inside partitions: creating and opening them (the partition
// held until the close), and listing the subdirectories of the root.
#include "fault_injection.h"
#include "partition_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace tbx::test {
namespace {

using DirectoryTest = PartitionKindTest;
using testing::ElementsAreArray;

// Exercises directory calls on both partition kinds, with two further tests on the granted one
// alone. A directory from novra_mkdir_1 or novra_open_dir_1 keeps its partition held until
// novra_close_dir_1 gets both label and directory, while novra_GetDirList_1 gives the partition
// back before it returns and leaves the caller a linked list. names_of consumes such a list, and
// its result is compared with what readdir yields, reversed. is_directory uses lstat, so a link to
// a directory does not count as one.
bool is_directory(const std::string &path) {
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// Takes ownership of the list: every node and its name go back through free, so the caller's
// pointer dangles afterwards. A null list gives an empty vector.
std::vector<std::wstring> names_of(DirListNode *list) {
    std::vector<std::wstring> names;
    while (list != nullptr) {
        // Read before the node is freed, since the link lives inside it.
        DirListNode *next = list->next;
        names.emplace_back(list->name);
        std::free(list->name);
        std::free(list);
        list = next;
    }
    return names;
}

// The subdirectories of path in the order the directory yields them.
std::vector<std::wstring> subdirectories_in_reading_order(const std::string &path) {
    std::vector<std::wstring> names;
    DIR *directory = opendir(path.c_str());
    while (const dirent *entry = readdir(directory)) {
        // A link has its own type here and is left out even when it points to a directory, while
        // "." and ".." count as directories and stay in.
        if (entry->d_type == DT_DIR) {
            // Widens byte by byte, which is right for ASCII names only; the "a" and "b" of the
            // listing test qualify.
            std::wstring name(entry->d_name, entry->d_name + std::strlen(entry->d_name));
            names.push_back(name);
        }
    }
    closedir(directory);
    return names;
}

TEST_P(DirectoryTest, mkdir_creates_replaces_a_file_or_opens_what_exists) {
    write_file(content("was_file"), "x");
    make_directories(content("existing"));
    for (const wchar_t *path : {L"fresh", L"was_file", L"existing"}) {
        SCOPED_TRACE(testing::Message() << path);
        DIR *directory = novra_mkdir_1(label(), path);
        ASSERT_NE(directory, nullptr);
        EXPECT_EQ(partitions_held(), 1u) << "held until the close";
        EXPECT_EQ(novra_close_dir_1(label(), directory), EFI_SUCCESS);
        EXPECT_EQ(partitions_held(), 0u);
    }
    EXPECT_TRUE(is_directory(content("fresh")));
    EXPECT_TRUE(is_directory(content("was_file")));
    struct stat status {};
    ASSERT_EQ(stat(content("fresh").c_str(), &status), 0);
    // A new directory gets 0775 less the process's umask: with a umask of 022 that is 0755.
    EXPECT_EQ(
        status.st_mode & 0777, 0775u & ~[] {
            // The umask can be read only by setting it, so it is set to 0 and put back at once.
            const mode_t mask = umask(0);
            umask(mask);
            return mask;
        }());
}

// None of these calls leaves a directory to close, so a partition still held afterwards would be
// caught by TearDown.
TEST_P(DirectoryTest, mkdir_that_cannot_open_gives_back_null) {
    EXPECT_EQ(novra_mkdir_1(label(), L"no/parent"), nullptr);
    EXPECT_EQ(novra_mkdir_1(label(), nullptr), nullptr);
    EXPECT_EQ(novra_mkdir_1(nullptr, L"x"), nullptr);
}

TEST_P(DirectoryTest, open_dir_reports_failures_on_standard_error) {
    make_directories(content("logs"));
    DIR *directory = novra_open_dir_1(label(), L"logs");
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(partitions_held(), 1u);
    EXPECT_EQ(novra_close_dir_1(label(), directory), EFI_SUCCESS);

    // Asking for the root holds the partition, and the string belongs to the caller. Both are
    // given back before the failing open; a granted partition still held would make
    // novra_open_dir_1 stop earlier, with its message about the partition root.
    char *root = getNOVRAPartitionRoot(label());
    const std::string expected_path = std::string(root) + "/missing";
    std::free(root);
    EXPECT_EQ(umountNOVRAPartition(label()), 0u);
    const std::string missing =
        capture_stderr([&] { EXPECT_EQ(novra_open_dir_1(label(), L"missing"), nullptr); });
    EXPECT_EQ(missing, "novra_open_dir_1: opendir returned null for = " + expected_path + "\n");
}

TEST_P(DirectoryTest, close_dir_without_label_keeps_the_partition) {
    DIR *directory = novra_open_dir_1(label(), L"");
    ASSERT_NE(directory, nullptr);
    EXPECT_EQ(novra_close_dir_1(nullptr, directory), EFI_INVALID_PARAMETER);
    EXPECT_EQ(partitions_held(), 1u);
    EXPECT_EQ(novra_close_dir_1(label(), nullptr), EFI_INVALID_PARAMETER);
    // The refused closes left the partition held, so it is unmounted directly; otherwise TearDown
    // would report it.
    EXPECT_EQ(novra_umount_1(label()), 0u);
}

TEST_P(DirectoryTest, listing_holds_the_subdirectories_in_reverse_reading_order) {
    make_directories(content("a"));
    make_directories(content("b"));
    write_file(content("f"), "file");
    make_symlink("a", content("link_to_a"));
    // Starts as a non-null junk pointer, so the test shows that the call overwrites the value and
    // does not link its nodes to it.
    DirListNode *list = reinterpret_cast<DirListNode *>(&list);
    ASSERT_EQ(novra_GetDirList_1(label(), &list), EFI_SUCCESS);
    EXPECT_EQ(partitions_held(), 0u) << "given back before returning";

    std::vector<std::wstring> expected = subdirectories_in_reading_order(content());
    std::reverse(expected.begin(), expected.end());
    // Checks the reference list itself: the file and the link are absent, and the dot entries are
    // present.
    EXPECT_THAT(expected, testing::UnorderedElementsAre(L".", L"..", L"a", L"b"));
    EXPECT_THAT(names_of(list), ElementsAreArray(expected));
}

// The name is five bytes in UTF-8 but three wide characters, so a conversion that widened single
// bytes would not match.
TEST_P(DirectoryTest, listing_converts_names_to_wide_text) {
    make_directories(content("\xC3\xA9t\xC3\xA9"));
    DirListNode *list = nullptr;
    ASSERT_EQ(novra_GetDirList_1(label(), &list), EFI_SUCCESS);
    EXPECT_THAT(names_of(list), testing::Contains(std::wstring(L"\u00E9t\u00E9")));
}

TEST_P(DirectoryTest, listing_failures) {
    EXPECT_EQ(novra_GetDirList_1(nullptr, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(novra_GetDirList_1(label(), nullptr), EFI_INVALID_PARAMETER);

    // Without memory for a node the list made so far is the caller's.
    make_directories(content("a"));
    DirListNode *list = nullptr;
    uint32_t result = 0;
    // Each run has to set list afresh, even when it fails, because the callback frees whatever
    // list points to and a stale pointer would be freed twice. A full listing here is ".", ".."
    // and "a", so a run cut short holds at most 3 names.
    sweep_allocation_failures(
        [&] { result = novra_GetDirList_1(label(), &list); },
        [&](std::size_t) {
            EXPECT_THAT(result, testing::AnyOf(EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_NOT_FOUND));
            EXPECT_LE(names_of(list).size(), 3u);
            EXPECT_EQ(partitions_held(), 0u);
        });
    EXPECT_EQ(result, EFI_SUCCESS);
    // The list of the last, successful run is counted and freed here.
    EXPECT_EQ(names_of(list).size(), 3u);
}

// rmdir works because the fixture leaves the root empty, and the next SetUp makes it again.
TEST_F(PartitionTest, listing_a_root_that_cannot_be_opened_is_not_found) {
    ASSERT_EQ(rmdir(kGranted.content.c_str()), 0);
    DirListNode *list = nullptr;
    EXPECT_EQ(novra_GetDirList_1(kGranted.label, &list), EFI_NOT_FOUND);
    EXPECT_EQ(list, nullptr);
}

TEST_F(PartitionTest, granted_partition_is_exclusive_until_its_stream_closes) {
    FILE *stream = nullptr;
    ASSERT_EQ(novra_fopen_1(kGranted.label, L"open.txt", "w", &stream), EFI_SUCCESS);
    DirListNode *list = nullptr;
    EXPECT_EQ(novra_GetDirList_1(kGranted.label, &list), EFI_DEVICE_ERROR);
    // Read before novra_open_dir_1 is tried, so the 5 pauses belong to the listing alone.
    EXPECT_EQ(retry_pauses(), 5u);
    EXPECT_EQ(capture_stderr([] { EXPECT_EQ(novra_open_dir_1(kGranted.label, L""), nullptr); }),
              "novra_open_dir_1: could not get partition root for NVX025\n");
    int reserved = 0;
    EXPECT_EQ(novra_fclose_1(kGranted.label, stream, &reserved), EFI_SUCCESS);
    EXPECT_EQ(novra_GetDirList_1(kGranted.label, &list), EFI_SUCCESS);
    // Called only to free the list.
    names_of(list);
}

TBX_FOR_BOTH_PARTITION_KINDS(DirectoryTest);

} // namespace
} // namespace tbx::test
