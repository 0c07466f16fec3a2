// The users, group and mounts of controller_accounts.h.
#include "controller_accounts.h"

#include "test_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tbx::test {

// Prepares the accounts and mounts that tests of several users depend on, by editing the group
// file, changing ids and mounting a /proc. These steps need root, so a test asks
// why_no_other_users() first and drops root with become_user() last.
gid_t novra_gid() {
    const group *entry = getgrnam("novra");
    EXPECT_NE(entry, nullptr);
    return entry != nullptr ? entry->gr_gid : 0;
}

void remove_novra_group() {
    std::istringstream lines(read_file("/etc/group"));
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        // Matches only at the start of the line and includes the colon, so "novra:x:..." goes
        // while "novra2:x:..." stays.
        if (line.rfind("novra:", 0) != 0) {
            kept += line + "\n";
        }
    }
    write_file("/etc/group", kept);
}

void become_user(uid_t uid, gid_t gid, const std::vector<gid_t> &groups) {
    // The user id changes last, because without root the groups could no longer be set.
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
        std::perror("become_user");
        // Going on with the old ids would let a test pass as the wrong user.
        std::abort();
    }
}

std::string why_no_other_users() {
    if (geteuid() != 0) {
        return "needs root";
    }
    // Tried in a child, since ids given up this way cannot be taken back.
    const pid_t child = fork();
    if (child == 0) {
        _exit(setresgid(1001, 1001, 1001) == 0 && setresuid(1001, 1001, 1001) == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0
               ? ""
               : "other user ids do not exist here (a user namespace mapping one id)";
}

void open_mmc1_to_novra() {
    ASSERT_EQ(chown("/mmc1", 0, novra_gid()), 0);
    ASSERT_EQ(chmod("/mmc1", 0770), 0);
}

bool hide_processes_of_other_users() {
    return mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "hidepid=2") == 0;
}

} // namespace tbx::test
