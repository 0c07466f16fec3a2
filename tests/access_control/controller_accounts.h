// The sandbox's controller as tests of other users need it: the group
// "novra", other user ids, /mmc1 open to the group, and a /proc that hides
// processes of other users.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tbx::test {

gid_t novra_gid();
void remove_novra_group(); // from the sandbox's /etc/group

// Drops root for uid (and group gid, with supplementary groups).
void become_user(uid_t uid, gid_t gid, const std::vector<gid_t> &groups);

// Why tests of other users cannot run here ("" when they can): they need
// root, and a sandbox where other user ids exist (not a user namespace that
// maps only one).
std::string why_no_other_users();
// Lets the group "novra" make lock files in /mmc1, as on the controller.
void open_mmc1_to_novra();
// Mounts a /proc of this test's own with hidepid=2, so that processes of
// other users are hidden from each other; false when that cannot be done.
bool hide_processes_of_other_users();

} // namespace tbx::test
