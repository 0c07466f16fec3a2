// Processes that die while they hold the table or grants: one waiter takes
// over from a dead holder, learns from the record whether it held the
// semaphore and puts the table back; a live holder is never replaced; the
// grants of ended processes are taken off where a request would otherwise
// be refused or the table is full, and only there; a tail that is not the
// library's, and entries made by other code, are left alone.
#include "attached_table.h"
#include "captured_log.h"
#include "child_bodies.h"
#include "child_process.h"
#include "fault_points.h"
#include "grant_calls.h"
#include "shared_table_view.h"
#include "tamblirox.h"
#include "test_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace tbx::test {
namespace {

constexpr const char *kTookOver = "took over shared mem semaphore from ended holder pid ";

std::string took_over(pid_t pid) {
    return kTookOver + std::to_string(pid) + "\n";
}

std::vector<Grant> read_only(std::initializer_list<const char *> labels) {
    std::vector<Grant> grants;
    for (const char *label : labels) {
        grants.push_back({label, std::string("/mmc1/") + label, kRO, 1});
    }
    return grants;
}

class HolderKilled : public testing::TestWithParam<bool> {};

TEST_P(HolderKilled, is_replaced_by_exactly_one_waiter_and_the_others_follow) {
    const bool waiters_attached = GetParam();
    std::vector<std::unique_ptr<Child>> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.push_back(std::make_unique<Child>([waiters_attached](Channel &c) {
            if (waiters_attached) {
                mounted();
            }
            c.send("ready");
            const std::string holder = c.receive();
            report_waits(c.events());
            const bool ok = granted("nvx0w", kRO) && ReleaseCompAccess("nvx0w", nullptr) == 0;
            c.send(std::to_string(count_in_log(kTookOver + holder + "\n")));
            return child_result(ok);
        }));
        ASSERT_EQ(waiters.back()->receive(), "ready");
    }
    Child holder([](Channel &c) {
        c.pause_at(Call::kLog, "Mount Point returned");
        return granted("nvx0h", kRW) ? 0 : 1;
    });
    ASSERT_TRUE(holder.await_event('P'));
    for (auto &waiter : waiters) {
        waiter->send(std::to_string(holder.pid()));
        ASSERT_TRUE(waiter->await_event('W'));
    }
    holder.kill_now();

    int takeovers = 0;
    for (auto &waiter : waiters) {
        takeovers += std::stoi(waiter->receive());
        EXPECT_EQ(waiter->wait(), 0);
    }
    EXPECT_EQ(takeovers, 1);
    // The holder's half-written entry is undone; nothing else is left.
    EXPECT_TRUE(mounted().empty());
    EXPECT_EQ(semaphore_value(), 1);
    EXPECT_EQ(recorded_holder(), 0u);
    EXPECT_TRUE(lock_file_is_free("nvx0h"));
    const std::vector<unsigned char> bytes = segment_bytes();
    EXPECT_TRUE(
        std::all_of(bytes.begin(), bytes.begin() + 2884, [](unsigned char b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(AccessRecovery, HolderKilled, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "waiters_attached" : "waiters_attaching";
                         });

struct Operation {
    bool grant; // else release
    const char *label;
    uint32_t accessType;
};

struct KillPoint {
    const char *name;
    std::vector<Operation> before_others; // done before the other process's grants
    std::vector<Operation> operations;    // the last one is paused and killed
    Call call;
    const char *needle;
};

std::string described(const std::vector<Grant> &grants) {
    std::string text;
    for (const Grant &g : grants) {
        text += g.label + " " + g.mountPoint + " " + std::to_string(g.accessType) + " " +
                std::to_string(g.refCount) + ";";
    }
    return text;
}

bool run(const std::vector<Operation> &operations) {
    bool ok = true;
    for (const Operation &op : operations) {
        ok = ok && (op.grant ? granted(op.label, op.accessType)
                             : ReleaseCompAccess(op.label, nullptr) == 0);
    }
    return ok;
}

class HolderKilledAt : public testing::TestWithParam<KillPoint> {};

TEST_P(HolderKilledAt, leaves_the_table_as_before_its_change) {
    const KillPoint &point = GetParam();
    Child holder([&point](Channel &c) {
        c.send(run(point.before_others) ? "done" : "failed");
        c.receive();
        const std::vector<Operation> earlier(point.operations.begin(), point.operations.end() - 1);
        c.send(run(earlier) ? described(mounted()) : "failed");
        c.pause_at(point.call, point.needle);
        run({point.operations.back()});
        return 1; // never reached: killed while paused
    });
    ASSERT_EQ(holder.receive(), "done");
    // Three read-only grants of a live process stay in force throughout.
    Child other([](Channel &c) {
        const bool ok = run({{true, "nvx0a", kRO}, {true, "nvx0b", kRO}, {true, "nvx0c", kRO}});
        c.send(ok ? "ready" : "failed");
        c.receive();
        return child_result(run({{false, "nvx0a", 0}, {false, "nvx0b", 0}, {false, "nvx0c", 0}}));
    });
    ASSERT_EQ(other.receive(), "ready");
    holder.send("go");
    const std::string before = holder.receive();
    ASSERT_TRUE(holder.await_event('P'));
    holder.kill_now();

    // Taking the dead holder's semaphore over undoes its unfinished change.
    EXPECT_EQ(described(mounted()), before);
    EXPECT_EQ(count_in_log(took_over(holder.pid())), 1u) << log_text();
    // A read-write request of each label takes the dead holder's grants off;
    // the live process's read-only grants still refuse it.
    for (const char *label : {"nvx0a", "nvx0b", "nvx0c"}) {
        EXPECT_FALSE(granted(label, kRW)) << label;
    }
    EXPECT_TRUE(granted("nvx0h", kRW));
    EXPECT_EQ(ReleaseCompAccess("nvx0h", nullptr), 0);
    EXPECT_EQ(mounted(), read_only({"nvx0a", "nvx0b", "nvx0c"})) << log_text();
    EXPECT_TRUE(lock_file_is_free("nvx0h"));

    other.send("release");
    EXPECT_EQ(other.wait(), 0);
    EXPECT_TRUE(mounted().empty());
    EXPECT_EQ(semaphore_value(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    AccessRecovery, HolderKilledAt,
    testing::Values(KillPoint{"read_write_grant_taking_its_lock_file",
                              {},
                              {{true, "nvx0h", kRW}},
                              Call::kLockFile,
                              ""},
                    KillPoint{"read_write_grant_writing_its_entry",
                              {},
                              {{true, "nvx0h", kRW}},
                              Call::kLog,
                              "Mount Point returned"},
                    KillPoint{"read_only_grant_counting_on_an_entry",
                              {},
                              {{true, "nvx0b", kRO}},
                              Call::kLog,
                              "Mount exists with refcount"},
                    KillPoint{"read_only_grant_writing_its_entry",
                              {},
                              {{true, "nvx0h", kRO}},
                              Call::kLog,
                              "Mount Point returned"},
                    KillPoint{"read_only_release_counting_down",
                              {},
                              {{true, "nvx0b", kRO}, {false, "nvx0b", 0}},
                              Call::kLog,
                              "refCount after unmount"},
                    KillPoint{"read_write_release_of_the_last_entry",
                              {},
                              {{true, "nvx0h", kRW}, {false, "nvx0h", 0}},
                              Call::kLog,
                              "releaseLock for"},
                    KillPoint{"read_write_release_moving_entries_down",
                              {{true, "nvx0h", kRW}},
                              {{false, "nvx0h", 0}},
                              Call::kUnlockFile,
                              ""},
                    KillPoint{"read_only_release_of_the_last_entry",
                              {},
                              {{true, "nvx0h", kRO}, {false, "nvx0h", 0}},
                              Call::kLog,
                              "ReleaseCompAccess gAccessControlSharedMem->partCount"}),
    [](const testing::TestParamInfo<KillPoint> &info) { return info.param.name; });

TEST(AccessRecovery, grants_of_a_killed_process_come_off_at_the_next_grant_of_their_label) {
    Child live([](Channel &c) { return hold_grant(c, "nvx0d", kRO); });
    ASSERT_EQ(live.receive(), "/mmc1/nvx0d");
    Child killed([](Channel &c) {
        const bool ok = run({{true, "nvx0a", kRO},
                             {true, "nvx0a", kRO},
                             {true, "nvx0b", kRW},
                             {true, "nvx0c", kRW},
                             {true, "nvx0d", kRO}});
        c.send(ok ? "granted" : "refused");
        c.receive();
        return 0;
    });
    ASSERT_EQ(killed.receive(), "granted");
    const std::string pid = std::to_string(killed.pid());
    killed.kill_now();

    // Until a call meets them, the entries stay as they were.
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0d", "/mmc1/nvx0d", kRO, 2},
                                             {"nvx0a", "/mmc1/nvx0a", kRO, 2},
                                             {"nvx0b", "/mmc1/nvx0b", kRW, 1},
                                             {"nvx0c", "/mmc1/nvx0c", kRW, 1}}));
    EXPECT_TRUE(granted("nvx0a", kRW));
    EXPECT_EQ(count_logged("GetCompAccess",
                           "GetCompAccess: took 2 grants of ended process " + pid + " off nvx0a\n"),
              1u);
    EXPECT_TRUE(granted("nvx0b", kRO));
    EXPECT_EQ(count_logged("GetCompAccess",
                           "GetCompAccess: took 1 grants of ended process " + pid + " off nvx0b\n"),
              1u);
    EXPECT_TRUE(granted("nvx0c", kRW));
    // The live process's grant stays in force.
    EXPECT_FALSE(granted("nvx0d", kRW));
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0d", "/mmc1/nvx0d", kRO, 1},
                                             {"nvx0a", "/mmc1/nvx0a", kRW, 1},
                                             {"nvx0b", "/mmc1/nvx0b", kRO, 1},
                                             {"nvx0c", "/mmc1/nvx0c", kRW, 1}}));
    live.send("done");
    EXPECT_EQ(live.wait(), 0);
}

TEST(AccessRecovery, a_live_holder_paused_longer_than_a_wait_period_is_waited_for) {
    expect_live_holder_waited_for([] {}, [] {});
}

TEST(AccessRecovery, a_holder_the_record_does_not_name_is_waited_for_with_a_line_a_minute) {
    EXPECT_TRUE(mounted().empty());
    auto held = std::make_unique<HeldSemaphore>(); // as other code holds it: no record
    Child waiter([](Channel &c) {
        report_waits(c.events());
        bool ok = false;
        {
            // About 125 s of pauses between tries pass at once; the next
            // pause is a real one.
            CallFailure periods(FailingCall::kWait, ETIMEDOUT, 2500);
            ok = granted("nvx0w", kRO);
        }
        return child_result(
            ok &&
            count_logged("GetCompAccess", "GetCompAccess: waited 60 s for shared mem "
                                          "semaphore, its holder is unknown\n") == 1 &&
            count_logged("GetCompAccess", "GetCompAccess: waited 120 s for shared mem semaphore, "
                                          "its holder is unknown\n") == 1 &&
            count_in_log(kTookOver) == 0);
    });
    ASSERT_TRUE(waiter.await_event('W'));
    held.reset();
    EXPECT_EQ(waiter.wait(), 0);
}

TEST(AccessRecovery, a_reused_process_id_does_not_count_as_the_holder) {
    EXPECT_TRUE(mounted().empty());
    // This process holds the semaphore, but the record names its id with the
    // slot of a process that has ended: the id was given to this one since.
    const uint64_t ended = ended_process();
    while (sem_wait(gAccessControlSharedMemSemaphore) != 0) {
    }
    record_holder(access_control::make_identity(static_cast<uint32_t>(getpid()),
                                                access_control::key_of(ended)));
    Child waiter([](Channel &c) {
        c.send(granted("nvx0w", kRO) ? "granted" : "refused");
        c.send(std::to_string(
            count_logged("GetCompAccess", "GetCompAccess: " + took_over(getppid()))));
        return 0;
    });
    EXPECT_EQ(waiter.receive(), "granted");
    EXPECT_EQ(waiter.receive(), "1");
    EXPECT_EQ(waiter.wait(), 0);
    // Taken over and given back once: free, never counted above 1.
    EXPECT_EQ(semaphore_value(), 1);
    EXPECT_EQ(recorded_holder(), 0u);
}

// A holder that ended is on record with where it was with the semaphore:
// holding it, taking or giving it back (nobody can tell whether it had it),
// or not at all. Its place is taken at once; where it may have held the
// semaphore, the waiter waits a while and, when the semaphore does not come,
// holds it in the dead holder's place.
struct DeadHolderCase {
    const char *name;
    access_control::SemaphorePhase phase;
    bool semaphore_taken; // by the dead holder, as far as anyone can see
    std::size_t grace_lines;
};

class DeadHolder : public testing::TestWithParam<DeadHolderCase> {};

TEST_P(DeadHolder, is_replaced_and_the_semaphore_ends_free) {
    const DeadHolderCase &c = GetParam();
    EXPECT_TRUE(mounted().empty());
    pid_t ended_pid = 0;
    const uint64_t ended = ended_process(&ended_pid);
    if (c.semaphore_taken) {
        while (sem_wait(gAccessControlSharedMemSemaphore) != 0) {
        }
    }
    access_control::holder_word(holder_tail()).store(ended);
    access_control::store_phase(holder_tail(), c.phase);

    Child waiter([&c, ended_pid](Channel &) {
        const bool ok = granted("nvx0w", kRO) && ReleaseCompAccess("nvx0w", nullptr) == 0;
        return child_result(
            ok && count_logged("GetCompAccess", "GetCompAccess: " + took_over(ended_pid)) == 1 &&
            count_in_log("not given back 3 s after holder pid " + std::to_string(ended_pid) +
                         " ended, taken in its place\n") == c.grace_lines);
    });
    EXPECT_EQ(waiter.wait(), 0);
    EXPECT_EQ(semaphore_value(), 1);
    EXPECT_EQ(recorded_holder(), 0u);
    EXPECT_EQ(holder_tail().phase, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    AccessRecovery, DeadHolder,
    testing::Values(DeadHolderCase{"holding_the_semaphore", access_control::SemaphorePhase::kHeld,
                                   true, 0},
                    DeadHolderCase{"taking_or_giving_back_a_semaphore_still_taken",
                                   access_control::SemaphorePhase::kPassing, true, 1},
                    DeadHolderCase{"taking_or_giving_back_a_semaphore_now_free",
                                   access_control::SemaphorePhase::kPassing, false, 0},
                    DeadHolderCase{"before_taking_the_semaphore",
                                   access_control::SemaphorePhase::kNotHeld, false, 0}),
    [](const testing::TestParamInfo<DeadHolderCase> &info) { return info.param.name; });

// Grants of ended processes stay counted while nothing needs them back: a
// grant that goes through, and every release, never asks who has ended.
TEST(AccessRecovery, ended_grants_come_off_only_where_a_request_would_be_refused) {
    Child killed([](Channel &c) { return hold_grant(c, "nvx0e", kRO); });
    ASSERT_EQ(killed.receive(), "/mmc1/nvx0e");
    killed.kill_now();
    EXPECT_TRUE(granted("nvx0e", kRO));
    EXPECT_EQ(ReleaseCompAccess("nvx0e", nullptr), 0);
    EXPECT_EQ(count_in_log("took "), 0u);
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0e", "/mmc1/nvx0e", kRO, 1}}));
    EXPECT_TRUE(granted("nvx0e", kRW));
    EXPECT_EQ(count_in_log("took 1 grants of ended process " + std::to_string(killed.pid()) +
                           " off nvx0e\n"),
              1u);
}

TEST(AccessRecovery, a_full_table_makes_room_from_the_grants_of_ended_processes) {
    Child live([](Channel &c) { return hold_grant(c, "nvx0l", kRO); });
    ASSERT_EQ(live.receive(), "/mmc1/nvx0l");
    Child killed([](Channel &c) {
        bool ok = true;
        for (int i = 0; i < 9; ++i) {
            ok = ok && granted(("nvx0k" + std::to_string(i)).c_str(), i % 2);
        }
        c.send(ok ? "granted" : "refused");
        c.receive();
        return 0;
    });
    ASSERT_EQ(killed.receive(), "granted");
    killed.kill_now();
    ASSERT_EQ(mounted().size(), 10u);
    EXPECT_TRUE(granted("nvx0n", kRO));
    EXPECT_EQ(count_in_log("took 1 grants of ended process "), 9u);
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0l", "/mmc1/nvx0l", kRO, 1},
                                             {"nvx0n", "/mmc1/nvx0n", kRO, 1}}));
    live.send("done");
    EXPECT_EQ(live.wait(), 0);
}

// More holders than the record has slots for: the one beyond them is not
// counted, so nothing of the entry is reclaimed while its grant may be in
// force; once it gives its grant back the entry is counted whole again.
TEST(AccessRecovery, an_entry_with_more_holders_than_slots_is_tracked_again_once_they_fit) {
    constexpr std::size_t kHolders = access_control::kSlotsPerLabel + 1;
    std::vector<std::unique_ptr<Child>> holders;
    for (std::size_t i = 0; i < kHolders; ++i) {
        holders.push_back(
            std::make_unique<Child>([](Channel &c) { return hold_grant(c, "nvx0o", kRO); }));
        ASSERT_EQ(holders.back()->receive(), "/mmc1/nvx0o");
    }
    // All but the uncounted last one end.
    for (std::size_t i = 0; i + 1 < kHolders; ++i) {
        holders[i]->kill_now();
    }
    EXPECT_FALSE(granted("nvx0o", kRW));
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0o", "/mmc1/nvx0o", kRO, 1}}));
    holders.back()->send("release");
    EXPECT_EQ(holders.back()->wait(), 0);
    EXPECT_TRUE(mounted().empty());

    // The same with the last holder's grant given back while the others
    // live: their counts add up again, and they come off once they end.
    holders.clear();
    for (std::size_t i = 0; i < kHolders; ++i) {
        holders.push_back(
            std::make_unique<Child>([](Channel &c) { return hold_grant(c, "nvx0o", kRO); }));
        ASSERT_EQ(holders.back()->receive(), "/mmc1/nvx0o");
    }
    holders.back()->send("release");
    EXPECT_EQ(holders.back()->wait(), 0);
    for (std::size_t i = 0; i + 1 < kHolders; ++i) {
        holders[i]->kill_now();
    }
    EXPECT_TRUE(granted("nvx0o", kRW));
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0o", "/mmc1/nvx0o", kRW, 1}}));
}

TEST(AccessRecovery, a_segment_whose_tail_is_not_ours_is_left_alone) {
    const int id = shmget(segment_key(), 8192, IPC_CREAT | 0660);
    ASSERT_GE(id, 0);
    auto *bytes = static_cast<unsigned char *>(shmat(id, nullptr, 0));
    std::memset(bytes + 2884, 0xA5, 8192 - 2884);
    shmdt(bytes);

    Child killed([](Channel &c) { return hold_grant(c, "nvx0k", kRO); });
    ASSERT_EQ(killed.receive(), "/mmc1/nvx0k");
    killed.kill_now();
    // Nothing says whose grant the entry counts: it refuses as it always did,
    // until someone releases it.
    EXPECT_FALSE(granted("nvx0k", kRW));
    EXPECT_EQ(count_logged("GetCompAccess", "Mount failed, already some one acquired with RO "
                                            "request\n"),
              1u);
    EXPECT_EQ(ReleaseCompAccess("nvx0k", nullptr), 0);
    EXPECT_TRUE(granted("nvx0k", kRW));
    EXPECT_EQ(ReleaseCompAccess("nvx0k", nullptr), 0);

    const std::vector<unsigned char> after = segment_bytes();
    EXPECT_TRUE(
        std::all_of(after.begin() + 2884, after.end(), [](unsigned char b) { return b == 0xA5; }));
}

TEST(AccessRecovery, entries_made_by_other_code_keep_their_counts) {
    EXPECT_TRUE(mounted().empty());
    {
        HeldSemaphore held;
        AccessControlEntry &entry = gAccessControlSharedMem->entries[0];
        std::strcpy(entry.partitionLabel, "nvx0o");
        std::strcpy(entry.mountPoint, "/mmc1/nvx0o");
        entry.refCount = 2;
        gAccessControlSharedMem->partCount = 1;
    }
    EXPECT_FALSE(granted("nvx0o", kRW));
    EXPECT_TRUE(granted("nvx0o", kRO));
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0o", "/mmc1/nvx0o", kRO, 3}}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ReleaseCompAccess("nvx0o", nullptr), 0);
    }
    EXPECT_TRUE(mounted().empty());
}

TEST(AccessRecovery, counts_follow_an_entry_that_other_code_moved) {
    ASSERT_TRUE(granted("nvx0a", kRO));
    Child killed([](Channel &c) { return hold_grant(c, "nvx0b", kRO); });
    ASSERT_EQ(killed.receive(), "/mmc1/nvx0b");
    killed.kill_now();
    {
        // Other code releases nvx0a: nvx0b moves to index 0.
        HeldSemaphore held;
        AccessControlSharedMem &table = *gAccessControlSharedMem;
        table.entries[0] = table.entries[1];
        table.entries[1] = AccessControlEntry{};
        table.partCount = 1;
    }
    EXPECT_TRUE(granted("nvx0b", kRW));
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0b", "/mmc1/nvx0b", kRW, 1}}));
}

// A peer of other code releases the leftover of a dead holder of ours once,
// as every peer that follows the shared layout does, and takes the label
// read-write: its lock file held, its entry in force, whatever our record
// still counts.
TEST(AccessRecovery, a_read_write_entry_whose_lock_file_is_held_is_never_reclaimed) {
    EXPECT_TRUE(mounted().empty());
    Child ended([](Channel &) { return child_result(granted("nvx0a", kRW)); });
    ASSERT_EQ(ended.wait(), 0);
    const int lock_file = ::open("/mmc1/nvx0a.img.lck", O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock_file, 0);
    {
        HeldSemaphore held; // the peer's release and grant, from the layout alone
        AccessControlSharedMem &table = *gAccessControlSharedMem;
        ASSERT_EQ(table.partCount, 1u);
        table.entries[0] = AccessControlEntry{};
        table.partCount = 0;
        ASSERT_EQ(flock(lock_file, LOCK_EX | LOCK_NB), 0);
        AccessControlEntry &entry = table.entries[0];
        std::strcpy(entry.partitionLabel, "nvx0a");
        std::strcpy(entry.mountPoint, "/mmc1/nvx0a");
        entry.accessType = kRW;
        entry.refCount = 1;
        table.partCount = 1;
    }
    EXPECT_FALSE(granted("nvx0a", kRO));
    EXPECT_FALSE(granted("nvx0a", kRW));
    EXPECT_EQ(ReleaseCompAccess("nvx0a", nullptr), 1);
    EXPECT_EQ(count_in_log("grants of ended process"), 0u);
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0a", "/mmc1/nvx0a", kRW, 1}}));
    // Once the peer's lock is gone, the leftover record decides again.
    ::close(lock_file);
    EXPECT_TRUE(granted("nvx0a", kRO));
    EXPECT_EQ(count_in_log("took 1 grants of ended process"), 1u);
}

// A peer of other code releases the two read-only grants that a dead process
// of ours left until the entry goes, and grants the label read-only again
// (or releases one of the two: the table is then the same): the entry's
// count is no longer the one our record counted, so the record no longer
// says whose the grant is, and the peer's grant is never taken for ours.
TEST(AccessRecovery, a_read_only_entry_other_code_changed_is_not_reclaimed_from_our_record) {
    EXPECT_TRUE(mounted().empty());
    Child ended(
        [](Channel &) { return child_result(granted("nvx0a", kRO) && granted("nvx0a", kRO)); });
    ASSERT_EQ(ended.wait(), 0);
    {
        HeldSemaphore held; // the peer's releases and grant, from the layout alone
        AccessControlSharedMem &table = *gAccessControlSharedMem;
        ASSERT_EQ(table.partCount, 1u);
        ASSERT_EQ(table.entries[0].refCount, 2u);
        table.entries[0] = AccessControlEntry{};
        table.partCount = 0;
        AccessControlEntry &entry = table.entries[0];
        std::strcpy(entry.partitionLabel, "nvx0a");
        std::strcpy(entry.mountPoint, "/mmc1/nvx0a");
        entry.refCount = 1;
        table.partCount = 1;
    }
    EXPECT_FALSE(granted("nvx0a", kRW));
    EXPECT_EQ(count_in_log("grants of ended process"), 0u);
    EXPECT_EQ(mounted(), read_only({"nvx0a"}));
    // Our own grant and release beside the peer's leave its grant counted.
    EXPECT_TRUE(granted("nvx0a", kRO));
    EXPECT_EQ(ReleaseCompAccess("nvx0a", nullptr), 0);
    EXPECT_FALSE(granted("nvx0a", kRW));
    EXPECT_EQ(mounted(), read_only({"nvx0a"}));
}

// A process of ours killed while it waits for a semaphore that a process of
// other code holds never held it: the next one takes its place on the
// library's lock but waits for the semaphore as long as the other code
// keeps it, and the semaphore ends at 1.
TEST(AccessRecovery, a_waiter_killed_while_other_code_holds_the_semaphore_never_held_it) {
    EXPECT_TRUE(mounted().empty());
    auto held = std::make_unique<HeldSemaphore>(); // as other code holds it
    Child killed([](Channel &c) {
        report_waits(c.events());
        return child_result(granted("nvx0k", kRO));
    });
    for (int tries = 0; tries < 12; ++tries) {
        ASSERT_TRUE(killed.await_event('W'));
    }
    // Between two tries, in a pause: the phase says the semaphore is not held
    // (it is "being taken" only inside sem_trywait).
    bool pausing = false;
    for (int tries = 0; tries < 100 && !pausing; ++tries) {
        ASSERT_TRUE(killed.await_event('W'));
        for (int look = 0; look < 100000 && !pausing; ++look) {
            pausing = access_control::load_phase(holder_tail()) ==
                      access_control::SemaphorePhase::kNotHeld;
        }
    }
    ASSERT_TRUE(pausing);
    killed.kill_now();
    Child next([](Channel &c) {
        report_waits(c.events());
        c.send(granted("nvx0n", kRO) ? "granted" : "refused");
        c.send(std::to_string(count_in_log("not given back")));
        return 0;
    });
    // Well past the 3 s that a holder dead in the uncertain phase is given.
    for (int tries = 0; tries < 90; ++tries) {
        ASSERT_TRUE(next.await_event('W'));
    }
    EXPECT_FALSE(next.has_line_ready());
    held.reset();
    EXPECT_EQ(next.receive(), "granted");
    EXPECT_EQ(next.receive(), "0");
    EXPECT_EQ(next.wait(), 0);
    EXPECT_EQ(semaphore_value(), 1);
    EXPECT_EQ(mounted(), (std::vector<Grant>{{"nvx0n", "/mmc1/nvx0n", kRO, 1}}));
}

} // namespace
} // namespace tbx::test
