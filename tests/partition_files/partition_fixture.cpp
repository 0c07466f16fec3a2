// The partition tests' fixture: a UTF-8 locale, both partitions present and
// empty, and the check that every test gave back what it held.
#include "partition_fixture.h"

#include "quordlog_capture.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tbx::test {

// SetUp brings the storage simulator, the partition directories, the outside markers and the log
// capture to a known state, and TearDown checks that no hold is left and the markers are
// unchanged. Between the two, tests read the captured log through logged() and the counters built
// on it, which work on text with the line numbers masked. The remaining helpers prepare
// directories, links and mounts, or run a function in a child process under another user id.
const PartitionKind kGranted{"granted", L"NVX025", "/mmc1/nvx025", true};
const PartitionKind kMounted{"mounted", L"CFG001", "/run/qwil/store/cfg001", false};

// Adds the entries of the grant table to the simulator's mounts. A grant counts once per entry,
// whatever its refCount, and the caller frees the returned list.
uint32_t partitions_held() {
    AccessControlEntry *entries = nullptr;
    uint32_t count = 0;
    EXPECT_EQ(GetMountedPartitions(&entries, &count), 0);
    std::free(entries);
    return count + qwil_sim_mount_count();
}

std::vector<std::string> logged() {
    std::vector<std::string> messages;
    for (std::size_t i = 0; i < quordlog_capture_count(); ++i) {
        std::string text = quordlog_capture_text(i);
        // When ".cpp." is absent, find gives npos and adding 5 wraps round to 4, which the test
        // for more than 5 rejects. In "partition_roots.cpp.120.name" the marker is at 15, so line
        // is 20 and end is 23, and "120" becomes "#".
        const std::size_t line = text.find(".cpp.") + 5;
        const std::size_t end = text.find('.', line);
        if (line > 5 && end != std::string::npos) {
            text.replace(line, end - line, 1, '#');
        }
        messages.push_back(text);
    }
    return messages;
}

std::size_t logged_count(const std::string &text) {
    std::size_t count = 0;
    for (const std::string &message : logged()) {
        count += message.find(text) != std::string::npos;
    }
    return count;
}

std::size_t root_requests() {
    // The name appears once as the log's prefix and once in the message. The colon after it keeps
    // out requests for a read-only root, whose function name goes on with "RO".
    return logged_count(".getNOVRAPartitionRoot: getNOVRAPartitionRoot: Entering ");
}

void make_directories(const std::string &path) {
    // The search starts at 1 to pass over the leading slash. "/mmc1/nvx025" gives "/mmc1" first
    // and then, with no slash left, the whole path, after which the loop returns.
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        const std::string prefix = path.substr(0, slash);
        ASSERT_TRUE(mkdir(prefix.c_str(), 0775) == 0 || errno == EEXIST) << prefix;
        if (slash == std::string::npos) {
            return;
        }
    }
}

void make_symlink(const std::string &target, const std::string &link) {
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
}

void expect_outside_untouched() {
    EXPECT_EQ(read_file(kOutsideMarker), "marker") << "outside the partitions";
    EXPECT_EQ(read_file(std::string(kOutsideDirectory) + "/inner.txt"), "inner")
        << "outside the partitions";
    std::vector<std::string> names;
    DIR *outside = opendir(kOutside);
    ASSERT_NE(outside, nullptr);
    while (const dirent *entry = readdir(outside)) {
        names.emplace_back(entry->d_name);
    }
    closedir(outside);
    // readdir promises no order, so the names are compared as a set, with the directory's own two
    // entries included.
    EXPECT_THAT(names, testing::UnorderedElementsAre(".", "..", "marker.txt", "dir"))
        << "nothing was made outside the partitions";
}

ScopedMount::ScopedMount(const std::string &source, const std::string &target) : target_(target) {
    EXPECT_EQ(mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0) << target;
}

ScopedMount::ScopedMount(const std::string &target, const char *type, const char *options)
    : target_(target) {
    EXPECT_EQ(mount(type, target.c_str(), type, 0, options), 0) << target;
}

ScopedMount::~ScopedMount() {
    // A lazy detach succeeds even while something still has the mount open, so one test's mount
    // does not stay over the path for the next.
    umount2(target_.c_str(), MNT_DETACH);
}

std::string as_another_user(int &status, const std::function<int()> &body) {
    constexpr uid_t kUser = 1001;
    const group *novra = getgrnam("novra");
    if (geteuid() != 0 || novra == nullptr) {
        return "needs root and the group novra";
    }
    const gid_t gid = novra->gr_gid;
    (void)partitions_held(); // the shared table and semaphore, made as root
    if (chown("/mmc1", 0, gid) != 0 || chmod("/mmc1", 0770) != 0) {
        return "/mmc1 cannot be given to the group novra";
    }
    const pid_t child = fork();
    if (child == 0) {
        // The groups are changed before the user id, because giving up root first would take away
        // the right to change them.
        const bool became = setgroups(1, &gid) == 0 && setresgid(gid, gid, gid) == 0 &&
                            setresuid(kUser, kUser, kUser) == 0;
        // 125 is kept for a child that could not change its ids, so body must not return it. _exit
        // leaves without running the exit handlers copied from the parent.
        _exit(became ? body() : 125);
    }
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 125) {
        return "other user ids do not exist here (a user namespace mapping one id)";
    }
    // A child ended by a signal has no exit status and is reported as -1.
    status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return "";
}

void PartitionTest::SetUp() {
    // The debug log goes to the capture only, so standard error shows the
    // library's own messages.
    ASSERT_EQ(setenv("QUORDLOG_FILE", "/dev/null", 1), 0);
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    qwil_sim_reset();
    qwil_sim_clear_partitions();
    ASSERT_EQ(qwil_sim_add_partition(0, 3, "CFG001", 64, 0), 0);
    make_directories(kGranted.content);
    make_directories(kMounted.content);
    make_directories(kOutsideDirectory);
    write_file(kOutsideMarker, "marker");
    write_file(std::string(kOutsideDirectory) + "/inner.txt", "inner");
    // The log and the sleep counts are cleared last, so that nothing the steps above caused is
    // counted in the test.
    quordlog_capture_clear();
    reset_sleep_counts();
}

void PartitionTest::TearDown() {
    EXPECT_EQ(partitions_held(), 0u) << "a partition was not given back";
    EXPECT_EQ(other_sleeps(), 0u);
    expect_outside_untouched();
    std::setlocale(LC_ALL, "C");
}

std::string kind_name(const ::testing::TestParamInfo<PartitionKind> &info) {
    return info.param.name;
}

} // namespace tbx::test
