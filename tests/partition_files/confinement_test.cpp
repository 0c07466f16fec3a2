// Every partition operation stays beneath its partition's root: links that
// lead out (absolute, or climbing with "..") are refused wherever they are
// met, links that stay inside are followed, a root that names no directory
// resolves nothing, a label that does not convert names no partition, and
// the removals never remove the root itself. The fixture checks after every
// test that nothing outside the partitions was touched; the suite runs on
// both resolution paths (see resolution_path.h).
#include "mount_answer_probe.h"
#include "partition_fixture.h"
#include "resolution_path.h"

#include <clocale>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tbx::test {
namespace {

// Only its address is used: as the third argument of novra_fclose_1, which must not be null, and
// as a non-null start value that shows whether an open really cleared the stream.
int g_reserved;

// Deep enough to climb out of either partition's root.
const std::string kClimbOut = "../../../../../..";

// Puts each outside target into the partition twice, once by an absolute link and once by a link
// that climbs with "..", since the two leave the root in different ways and must both be refused.
class ConfinementTest : public PartitionKindTest {
  protected:
    void SetUp() override {
        PartitionKindTest::SetUp();
        make_symlink(kOutside, content("abs_top"));
        make_symlink(kClimbOut + kOutside, content("rel_top"));
        make_symlink(kOutsideDirectory, content("abs_dir"));
        make_symlink(kClimbOut + kOutsideDirectory, content("rel_dir"));
        make_symlink(kOutsideMarker, content("abs_file"));
        make_symlink(kClimbOut + kOutsideMarker, content("rel_file"));
    }
};

// The links to the outside top directory, and to the outside directory.
const wchar_t *const kTopLinks[] = {L"abs_top", L"rel_top"};
// Kept apart from the top links because here the link itself is the directory to open or empty,
// while the tests go through a top link to a name behind it.
const wchar_t *const kDirectoryLinks[] = {L"abs_dir", L"rel_dir"};

std::wstring under(const wchar_t *link, const wchar_t *rest) {
    return std::wstring(link) + L"/" + rest;
}

// Uses lstat, which looks at the link itself: stat would follow it outside and would succeed or
// fail by the target, not by whether the link is still there.
void expect_links_still_there(const std::string &root) {
    for (const char *link : {"abs_top", "rel_top", "abs_dir", "rel_dir"}) {
        struct stat status {};
        EXPECT_EQ(lstat((root + "/" + link).c_str(), &status), 0) << link;
    }
}

// Guards the suite's second run: were openat2 still to work there, each test would pass on the
// path already covered and the walk would go untested. A run that was not asked to do without it
// checks nothing here.
TEST(ResolutionPath, this_run_resolves_as_it_was_asked_to) {
    if (run_without_openat2()) {
        EXPECT_THAT(openat2_error(), testing::AnyOf(ENOSYS, filtered_openat2_error()))
            << "the walk is what this run tests";
    }
}

TEST_P(ConfinementTest, removals_through_links_out_remove_nothing) {
    for (const wchar_t *link : kTopLinks) {
        SCOPED_TRACE(testing::Message() << link);
        // Refused: what the path names stays, which is a failed removal.
        EXPECT_EQ(novra_fdelete_1(label(), under(link, L"marker.txt").c_str()), EFI_ABORTED);
        // A directory named behind the link, then a file inside it: the refusal must come at the
        // link, however much of the path follows.
        EXPECT_EQ(novra_fdelete_1(label(), under(link, L"dir").c_str()), EFI_ABORTED);
        EXPECT_EQ(novra_fdelete_1(label(), under(link, L"dir/inner.txt").c_str()), EFI_ABORTED);
        EXPECT_EQ(novra_fdelete_with_filter(label(), under(link, L"dir").c_str(), L""),
                  EFI_ABORTED);
        // Checked inside the loop, so that damage is reported with the link that let it through.
        expect_outside_untouched();
    }
    for (const wchar_t *link : kDirectoryLinks) {
        EXPECT_EQ(novra_fdelete_1(label(), under(link, L"inner.txt").c_str()), EFI_ABORTED);
        // The trailing slash asks for what lies behind the link. Without it the link would be the
        // last component, which novra_fdelete_1 removes as a link, as
        // links_that_stay_inside_are_followed shows.
        EXPECT_EQ(novra_fdelete_with_filter(label(), (std::wstring(link) + L"/").c_str(), L""),
                  EFI_ABORTED);
    }
    // A refused removal must not take the link on its way either.
    expect_links_still_there(content());
}

TEST_P(ConfinementTest, mkdir_through_links_out_makes_and_replaces_nothing) {
    for (const wchar_t *link : kTopLinks) {
        SCOPED_TRACE(testing::Message() << link);
        // Three states of the name behind the link: not there, so it could be made; a file, which
        // could be replaced; a directory, which could be opened and handed back.
        EXPECT_EQ(novra_mkdir_1(label(), under(link, L"newdir").c_str()), nullptr);
        EXPECT_EQ(novra_mkdir_1(label(), under(link, L"marker.txt").c_str()), nullptr)
            << "the outside file is neither unlinked nor replaced";
        EXPECT_EQ(novra_mkdir_1(label(), under(link, L"dir").c_str()), nullptr)
            << "an outside directory is not opened";
    }
    // Here the link is the last component, once to a directory and once to a file; neither may be
    // opened or replaced by a new directory.
    EXPECT_EQ(novra_mkdir_1(label(), L"abs_dir"), nullptr);
    EXPECT_EQ(novra_mkdir_1(label(), L"rel_file"), nullptr);
    // A null result leaves the caller nothing to close, so each refusal must itself have given its
    // grant back.
    EXPECT_EQ(partitions_held(), 0u);
}

TEST_P(ConfinementTest, opens_through_links_out_are_refused) {
    for (const wchar_t *link : kDirectoryLinks) {
        SCOPED_TRACE(testing::Message() << link);
        // The result is checked inside the capture, because the call must run while stderr is
        // being collected; only the start is compared, as the rest depends on the link and the
        // partition.
        const std::string said =
            capture_stderr([&] { EXPECT_EQ(novra_open_dir_1(label(), link), nullptr); });
        EXPECT_THAT(said, testing::StartsWith("novra_open_dir_1: opendir returned null for = "));
    }
    // The link comes last in the first two paths and midway in the others, with both ways out
    // among each.
    const std::wstring refused[] = {L"abs_file",
                                    L"rel_file",
                                    under(L"abs_top", L"marker.txt"),
                                    under(L"rel_top", L"marker.txt"),
                                    under(L"abs_dir", L"inner.txt"),
                                    under(L"rel_top", L"dir/inner.txt")};
    for (const std::wstring &path : refused) {
        // The modes differ in the harm they could do: "r" would read the outside file, "r+" and
        // "a" could change it, and "w" would truncate it by the open alone.
        for (const char *mode : {"r", "r+", "a", "w"}) {
            SCOPED_TRACE(testing::Message() << path << " " << mode);
            // Starts non-null, so the null below proves that the failed open wrote it.
            FILE *stream = reinterpret_cast<FILE *>(&g_reserved);
            EXPECT_EQ(novra_fopen_1(label(), path.c_str(), mode, &stream), EFI_NOT_FOUND);
            EXPECT_EQ(stream, nullptr);
        }
    }
    // The names above exist outside; this one does not, so a "w" open that got through would
    // create it.
    for (const wchar_t *link : kTopLinks) {
        FILE *stream = nullptr;
        EXPECT_EQ(novra_fopen_1(label(), under(link, L"created").c_str(), "w", &stream),
                  EFI_NOT_FOUND)
            << "nothing is created outside";
    }
    EXPECT_EQ(partitions_held(), 0u);
}

TEST_P(ConfinementTest, links_that_stay_inside_are_followed) {
    make_directories(content("sub/deeper"));
    write_file(content("top.txt"), "top");
    write_file(content("sub/file.txt"), "file");
    make_symlink("sub", content("to_sub"));
    // Climbs from sub to the partition's root and no further; the next link does so from two
    // levels down. A ".." in a link is fine as long as the walk stays beneath the root.
    make_symlink("../top.txt", content("sub/up"));
    make_symlink("../../sub/file.txt", content("sub/deeper/to_file"));
    // chain1 leads to chain2, which leads to sub/./file.txt: a link to a link, with a "." on the
    // way.
    make_symlink("chain2", content("chain1"));
    make_symlink("sub/./file.txt", content("chain2"));
    make_symlink("sub/new.txt", content("dangling"));

    for (const wchar_t *path :
         {L"to_sub/file.txt", L"sub/up", L"chain1", L"to_sub/up", L"to_sub/deeper/to_file"}) {
        SCOPED_TRACE(testing::Message() << path);
        FILE *stream = nullptr;
        ASSERT_EQ(novra_fopen_1(label(), path, "r", &stream), EFI_SUCCESS);
        // Both target files have content, so a size above 0 shows that the link led to a file that
        // was written here.
        EXPECT_GT(getSize(stream), 0u);
        EXPECT_EQ(novra_fclose_1(label(), stream, &g_reserved), EFI_SUCCESS);
    }
    FILE *stream = nullptr;
    ASSERT_EQ(novra_fopen_1(label(), L"dangling", "w", &stream), EFI_SUCCESS)
        << "a link to a file not yet made creates it where it points";
    EXPECT_EQ(novra_fclose_1(label(), stream, &g_reserved), EFI_SUCCESS);
    EXPECT_TRUE(path_exists(content("sub/new.txt")));

    // The link is midway, so the new directory must appear in sub itself, which the check by the
    // real path confirms.
    DIR *made = novra_mkdir_1(label(), L"to_sub/made");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(novra_close_dir_1(label(), made), EFI_SUCCESS);
    EXPECT_TRUE(path_exists(content("sub/made")));
    DIR *opened = novra_open_dir_1(label(), L"to_sub");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(novra_close_dir_1(label(), opened), EFI_SUCCESS);

    // A link midway is followed, so the file in sub goes. A link named last is not: the next
    // removal takes to_sub alone and leaves sub with its content.
    EXPECT_EQ(novra_fdelete_1(label(), L"to_sub/file.txt"), EFI_SUCCESS);
    EXPECT_FALSE(path_exists(content("sub/file.txt")));
    EXPECT_EQ(novra_fdelete_1(label(), L"to_sub"), EFI_SUCCESS);
    EXPECT_FALSE(path_exists(content("to_sub"))) << "a last link is removed as a link";
    EXPECT_TRUE(path_exists(content("sub/made")));
}

// Content made by peers names places in the partition by the root's fixed
// path: such absolute links are followed beneath the root, every other
// absolute link is refused, and so is a loop.
TEST_P(ConfinementTest, absolute_links_by_the_roots_path_are_followed_beneath_it) {
    // Three bytes, the size by which the loop below recognises this file behind each link that is
    // followed.
    write_file(content("top.txt"), "top");
    make_directories(content("sub"));
    // Asking for the root takes a grant and returns a string the caller frees. Both are given back
    // before the links are made, so the opens below start with no grant left from here.
    char *root = getNOVRAPartitionRoot(label());
    ASSERT_NE(root, nullptr);
    const std::string root_path = root;
    std::free(root);
    ASSERT_EQ(umountNOVRAPartition(label()), 0u);
    // The root as the partition's own content sees it while held.
    make_symlink(root_path + "/top.txt", content("inside"));
    // The doubled slash and the ".." stand in the link's text and stay beneath the root, so they
    // are accepted; the same ".." in a caller's path is refused, as the inside_dir/../top.txt case
    // shows.
    make_symlink(root_path + "//sub/../top.txt", content("sub/inside_again"));
    make_symlink(root_path + "/sub", content("inside_dir"));
    make_symlink(root_path + "/sub/made.txt", content("dangling_inside"));
    // The root's path with nothing after it: not followed, although it leads nowhere outside.
    make_symlink(root_path, content("root_without_slash"));
    // With a root of /mmc1/nvx025 this names /mmc1/nvx0250/top.txt. A bare prefix comparison would
    // take it for the partition's own; the character after the prefix has to be a slash.
    make_symlink(root_path + "0/top.txt", content("longer_root"));
    // With the same root this is /mmc1/nvx025/../nvx025/top.txt: it ends at the right file but
    // leaves the root on the way, and is refused for that.
    make_symlink(root_path + "/../" + root_path.substr(root_path.rfind('/') + 1) + "/top.txt",
                 content("climbs_from_root"));
    make_symlink("/etc/hostname", content("elsewhere"));
    // The two links name each other, so the resolution must stop by itself and fail rather than go
    // round.
    make_symlink("loop_b", content("loop_a"));
    make_symlink("loop_a", content("loop_b"));
    struct Case {
        const wchar_t *path;
        uint32_t expected;
    };
    const Case cases[] = {
        {L"inside", EFI_SUCCESS},
        {L"sub/inside_again", EFI_SUCCESS},
        {L"inside_dir/../top.txt", EFI_NOT_FOUND}, // ".." of the caller's is refused
        {L"root_without_slash", EFI_NOT_FOUND},
        {L"longer_root", EFI_NOT_FOUND},
        {L"climbs_from_root", EFI_NOT_FOUND},
        {L"elsewhere", EFI_NOT_FOUND},
        {L"loop_a", EFI_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.path);
        FILE *stream = nullptr;
        EXPECT_EQ(novra_fopen_1(label(), c.path, "r", &stream), c.expected);
        if (stream != nullptr) {
            EXPECT_EQ(getSize(stream), 3u) << "top.txt";
            EXPECT_EQ(novra_fclose_1(label(), stream, &g_reserved), EFI_SUCCESS);
        }
    }
    FILE *stream = nullptr;
    // The target does not exist yet, so "w" must create it beneath the root, at the place the
    // absolute link names.
    ASSERT_EQ(novra_fopen_1(label(), L"dangling_inside", "w", &stream), EFI_SUCCESS);
    EXPECT_EQ(novra_fclose_1(label(), stream, &g_reserved), EFI_SUCCESS);
    EXPECT_TRUE(path_exists(content("sub/made.txt")));
    DIR *opened = novra_open_dir_1(label(), L"inside_dir");
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(novra_close_dir_1(label(), opened), EFI_SUCCESS);
    // The absolute link is midway here and is followed, so made.txt goes from sub.
    EXPECT_EQ(novra_fdelete_1(label(), L"inside_dir/made.txt"), EFI_SUCCESS);
    EXPECT_FALSE(path_exists(content("sub/made.txt")));
}

TEST_P(ConfinementTest, empty_path_empties_the_partition_and_keeps_its_root) {
    // Four spellings of the root itself. Each round builds a nested tree anew, so that the removal
    // has to go down more than one level.
    for (const wchar_t *path : {L"", L"/", L"///", L"."}) {
        SCOPED_TRACE(testing::Message() << "\"" << path << "\"");
        make_directories(content("tree/below"));
        write_file(content("tree/below/leaf"), "x");
        write_file(content("top.txt"), "x");
        EXPECT_EQ(novra_fdelete_1(label(), path), EFI_SUCCESS);
        DIR *root = opendir(content().c_str());
        ASSERT_NE(root, nullptr) << "the root stays";
        std::size_t entries = 0;
        // readdir also returns "." and "..", so an emptied directory counts 2, not 0.
        while (readdir(root) != nullptr) {
            ++entries;
        }
        closedir(root);
        EXPECT_EQ(entries, 2u) << "only . and .. are left";
        // The removal took the fixture's links too. One that leads out is put back, so that the
        // next round again has to remove a link without emptying what it points to.
        make_symlink(kOutside, content("abs_top"));
    }
    write_file(content("log1"), "x");
    write_file(content("keep"), "x");
    // The filter picks among the root's entries: log1 goes and keep stays.
    EXPECT_EQ(novra_fdelete_with_filter(label(), L"/", L"log"), EFI_SUCCESS);
    EXPECT_FALSE(path_exists(content("log1")));
    EXPECT_TRUE(path_exists(content("keep")));
    // Paths made of dots and slashes alone still name the root, so they must empty it and not try
    // to remove it.
    for (const wchar_t *path : {L".", L"./", L"/./."}) {
        write_file(content("keep"), "x");
        EXPECT_EQ(novra_fdelete_1(label(), path), EFI_SUCCESS) << path;
        EXPECT_FALSE(path_exists(content("keep")));
        EXPECT_TRUE(path_exists(content()));
    }
}

TEST_P(ConfinementTest, listing_shows_no_link_as_a_directory) {
    DirListNode *list = nullptr;
    ASSERT_EQ(novra_GetDirList_1(label(), &list), EFI_SUCCESS);
    std::size_t nodes = 0;
    while (list != nullptr) {
        // The list belongs to the caller, name and node apart; next is read before the node is
        // freed.
        DirListNode *next = list->next;
        EXPECT_THAT(std::wstring(list->name), testing::AnyOf(L".", L"..")) << "links are not taken";
        std::free(list->name);
        std::free(list);
        list = next;
        ++nodes;
    }
    // The partition holds only the fixture's links at this point. A listing that followed them
    // would show abs_dir or rel_dir as a third node.
    EXPECT_EQ(nodes, 2u);
}

TBX_FOR_BOTH_PARTITION_KINDS(ConfinementTest);

// Roots the storage service might answer that name no directory: nothing
// is resolved from "/" or from the working directory.
TEST_F(PartitionTest, root_that_names_no_directory_resolves_nothing) {
    // From here the relative root "dir" would mean /tmp/outside/dir to code that used it as it
    // stands, so a wrong resolution would have something to find.
    ASSERT_EQ(chdir("/tmp/outside"), 0);
    // An empty root, a relative one, an absolute one that does not exist, and one that is a file:
    // four ways to name no directory.
    for (const char *root : {"", "dir", "/mmc1/missing", kOutsideMarker}) {
        SCOPED_TRACE(testing::Message() << "root \"" << root << "\"");
        answer_mounts_with(root);
        FILE *stream = reinterpret_cast<FILE *>(&g_reserved);
        // An empty root joined with this path would give /etc/hostname, a file that an open
        // starting from "/" could find.
        EXPECT_EQ(novra_fopen_1(kMounted.label, L"etc/hostname", "r", &stream), EFI_NOT_FOUND);
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(novra_fopen_1(kMounted.label, L"inner.txt", "w", &stream), EFI_NOT_FOUND);
        EXPECT_EQ(novra_fopen_1(kMounted.label, L"created", "w", &stream), EFI_NOT_FOUND);
        EXPECT_EQ(novra_mkdir_1(kMounted.label, L"newdir"), nullptr);
        // The full path is formed only from an absolute root.
        EXPECT_EQ(capture_stderr([] { EXPECT_EQ(novra_open_dir_1(kMounted.label, L""), nullptr); }),
                  root[0] == '/'
                      ? "novra_open_dir_1: opendir returned null for = " + std::string(root) + "/\n"
                      : "");
        DirListNode *list = nullptr;
        // The code tells the two kinds apart: an absolute root is tried and not found, any other
        // is turned down.
        EXPECT_EQ(novra_GetDirList_1(kMounted.label, &list),
                  root[0] == '/' ? EFI_NOT_FOUND : EFI_ABORTED);
        // Not EFI_SUCCESS, which a removal returns when its target is missing beneath a good root:
        // here nothing could be looked up at all.
        EXPECT_EQ(novra_fdelete_1(kMounted.label, L"inner.txt"), EFI_ABORTED);
        EXPECT_EQ(novra_fdelete_1(kMounted.label, L""), EFI_ABORTED);
        EXPECT_EQ(novra_fdelete_with_filter(kMounted.label, L"", L""), EFI_ABORTED);
    }
    answer_mounts_with(nullptr);
    // Where an empty root plus "/" and the name would have put the file and the directory.
    EXPECT_FALSE(path_exists("/created"));
    EXPECT_FALSE(path_exists("/newdir"));
    // The working directory belongs to the whole process, so later tests would otherwise run from
    // /tmp/outside.
    ASSERT_EQ(chdir("/"), 0);
}

TEST_F(PartitionTest, label_that_does_not_convert_whole_names_no_partition) {
    // In the C locale the conversion stops at the accent: the part before
    // it, "nvx0", names another partition.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    FILE *stream = nullptr;
    // EFI_ACCESS_DENIED, not the EFI_NOT_FOUND of a bad path: the open fails before it has a root
    // to look in.
    EXPECT_EQ(novra_fopen_1(L"NVX0\u00e9Z", L"x", "w", &stream), EFI_ACCESS_DENIED);
    DirListNode *list = nullptr;
    EXPECT_EQ(novra_GetDirList_1(L"CFG\u00e9", &list), EFI_DEVICE_ERROR);
    EXPECT_EQ(retry_pauses(), 0u) << "nothing to retry";
    EXPECT_EQ(qwil_sim_call_count(QWIL_SIM_CHECK_AND_MOUNT), 0u);
    EXPECT_FALSE(path_exists("/mmc1/nvx0.img.lck")) << "no lock file";
    EXPECT_EQ(partitions_held(), 0u) << "no grant";
    EXPECT_EQ(logged_count("Accessing"), 0u);
    // One exit line for each of the two calls above, the open and the listing.
    EXPECT_EQ(logged_count("getNOVRAPartitionRoot: Exit Failure\n"), 2u);
    EXPECT_EQ(logged_count("getNOVRAPartitionRoot: no root for NVX0\\u00E9Z: the label does not "
                           "convert whole in the locale\n"),
              1u);
    EXPECT_EQ(getNOVRAPartitionRootRO(L"NVX0\u00e9Z"), nullptr);

    // Takes the real grant of nvx0, so that a label cut at the accent would now find a partition,
    // or give back a grant that is not its own.
    char *nvx0 = getNOVRAPartitionRoot(L"NVX0");
    ASSERT_STREQ(nvx0, "/mmc1/nvx0");
    std::free(nvx0);
    EXPECT_EQ(findNOVRAPartition(L"NVX0\u00e9Z"), nullptr);
    EXPECT_EQ(umountNOVRAPartition(L"NVX0\u00e9Z"), static_cast<uint32_t>(-1));
    // Past the 7 bytes a label is given on as, the rest must convert too.
    EXPECT_EQ(umountNOVRAPartition(L"NVX0abcd\u00e9"), static_cast<uint32_t>(-1));
    EXPECT_EQ(getNOVRAPartitionRoot(L"NVX0abcd\u00e9"), nullptr);
    EXPECT_EQ(partitions_held(), 1u) << "the grant of nvx0 is not given back";
    EXPECT_EQ(umountNOVRAPartition(L"NVX0"), 0u);
}

} // namespace
} // namespace tbx::test
