// The recovery rules on their own, on a table in this process's memory with
// made-up answers to who has ended: how many of an entry's grants may still
// be in force, what a reclaim takes off and what it leaves, what a holder
// that died left of the semaphore; the journal that undoes a half-done
// change; and the kernel's answers to who has ended.
#include "captured_log.h"
#include "child_bodies.h"
#include "child_process.h"
#include "novra_access_control/access_table.h"
#include "novra_access_control/holder_record.h"
#include "novra_access_control/journal.h"
#include "novra_access_control/liveness_slots.h"
#include "novra_access_control/process_identity.h"
#include "novra_access_control/recovery_policy.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <sched.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace tbx::test {
namespace {

namespace ac = access_control;

struct InForceCase {
    uint32_t refCount;
    uint32_t recorded;
    uint32_t running;
    uint32_t in_force;
};

TEST(RecoveryPolicy, grants_in_force_are_those_of_running_processes_and_of_unknown_ones) {
    constexpr uint32_t kLargest = std::numeric_limits<uint32_t>::max();
    const InForceCase cases[] = {
        {3, 3, 3, 3}, // all counted, all running
        {3, 3, 1, 1}, // two of ended processes
        {3, 3, 0, 0}, // all of ended processes
        {5, 3, 1, 3}, // two the record does not know the holder of
        {1, 0, 0, 1}, // an entry of other code: nothing known
        {2, 3, 3, 2}, // someone gave back a grant it did not hold
        {2, 3, 1, 1}, // ... which is taken from the ended ones first
        {0, 0, 0, 0}, {kLargest, 1, 1, kLargest},
    };
    for (const InForceCase &c : cases) {
        EXPECT_EQ(ac::grants_in_force(c.refCount, {c.recorded, c.running}), c.in_force)
            << c.refCount << " counted, " << c.recorded << " recorded, " << c.running << " running";
    }
}

TEST(RecoveryPolicy, what_an_ended_holder_left_of_the_semaphore_follows_its_phase) {
    EXPECT_EQ(ac::semaphore_left(ac::SemaphorePhase::kNotHeld), ac::SemaphoreLeft::kFree);
    EXPECT_EQ(ac::semaphore_left(ac::SemaphorePhase::kHeld), ac::SemaphoreLeft::kTaken);
    EXPECT_EQ(ac::semaphore_left(ac::SemaphorePhase::kPassing), ac::SemaphoreLeft::kUncertain);
}

class MadeUpLiveness final : public ac::Liveness {
  public:
    bool has_ended(ac::ProcessIdentity process) noexcept override {
        ++asked;
        return ended.count(process) != 0;
    }
    ac::LockFileState lock_file(const char *label) noexcept override {
        return held.count(label) != 0 ? ac::LockFileState::kHeld : ac::LockFileState::kFree;
    }
    std::set<ac::ProcessIdentity> ended;
    std::set<std::string> held; // labels whose lock file someone holds
    int asked = 0;
};

constexpr ac::ProcessIdentity kSelf = ac::make_identity(100, 1);
constexpr ac::ProcessIdentity kOther = ac::make_identity(200, 2);
constexpr ac::ProcessIdentity kThird = ac::make_identity(300, 3);

TEST(RecoveryPolicy, a_holder_is_taken_over_only_when_another_process_has_ended) {
    MadeUpLiveness liveness;
    liveness.ended = {kOther, kSelf};
    EXPECT_TRUE(ac::may_take_over(kOther, kSelf, liveness));
    EXPECT_FALSE(ac::may_take_over(kThird, kSelf, liveness));
    // Another thread of this process: never, whatever the start time.
    EXPECT_FALSE(ac::may_take_over(ac::make_identity(100, 9), kSelf, liveness));
}

// A segment in this process's memory, with the library's record.
class PolicyTable : public testing::Test {
  protected:
    void SetUp() override {
        clear_log();
        ASSERT_NE(ac::claim_tail(table_), nullptr);
    }

    ac::AccessTable &table() { return grants_; }
    AccessControlEntry &entry(uint32_t i) { return table_.entries[i]; }
    uint32_t part_count() const { return table_.partCount; }

    // Grants of label by each of processes, one each.
    void grant(const char *label, uint32_t type, std::initializer_list<ac::ProcessIdentity> by) {
        int index = grants_.find(label);
        for (const ac::ProcessIdentity process : by) {
            if (index < 0) {
                grants_.add_entry(label, (std::string("/mmc1/") + label).c_str(), type, process);
                index = grants_.find(label);
            } else {
                grants_.add_grant(static_cast<uint32_t>(index), process);
            }
        }
        grants_.commit();
    }

    alignas(8) unsigned char segment_[ac::kSegmentBytes] = {};
    AccessControlSharedMem &table_ = *reinterpret_cast<AccessControlSharedMem *>(segment_);
    MadeUpLiveness liveness_;
    ac::Journal journal_{&table_, &ac::tail_of(table_)}; // the same records as the table's
    ac::AccessTable grants_{table_, &ac::tail_of(table_), liveness_, "GetCompAccess"};
};

TEST_F(PolicyTable, a_reclaim_takes_off_the_grants_of_ended_processes_only) {
    grant("nvx0a", ac::kReadOnly, {kSelf, kOther, kOther, kThird});
    liveness_.ended = {kOther};
    EXPECT_FALSE(table().reclaim(0));
    EXPECT_EQ(entry(0).refCount, 2u);
    EXPECT_EQ(count_logged("GetCompAccess", "GetCompAccess: took 2 grants of ended process 200 "
                                            "off nvx0a\n"),
              1u);
    // Nothing more to take: the same answer again, and nothing logged.
    clear_log();
    EXPECT_FALSE(table().reclaim(0));
    EXPECT_EQ(entry(0).refCount, 2u);
    EXPECT_TRUE(log_lines().empty());
}

TEST_F(PolicyTable, an_entry_left_without_grants_is_removed_and_later_ones_move_down) {
    grant("nvx0a", ac::kReadOnly, {kSelf});
    grant("nvx0b", ac::kReadWrite, {kOther});
    grant("nvx0c", ac::kReadOnly, {kThird});
    liveness_.ended = {kOther};
    EXPECT_TRUE(table().reclaim(1));
    EXPECT_EQ(part_count(), 2u);
    EXPECT_STREQ(entry(1).partitionLabel, "nvx0c");
    EXPECT_EQ(entry(2).refCount, 0u);
    EXPECT_EQ(ac::tail_of(table_).journalUsed, 0u) << "each reclaim is a complete change";
    // The moved entry keeps its counts: its holder's grant is still known.
    liveness_.ended = {kThird};
    EXPECT_TRUE(table().reclaim(1));
    EXPECT_EQ(part_count(), 1u);
}

TEST_F(PolicyTable, an_entry_of_other_code_or_beyond_the_slots_keeps_what_is_not_known) {
    // Written as other code writes it: no record counts it.
    std::strcpy(entry(0).partitionLabel, "nvx0o");
    entry(0).accessType = ac::kReadWrite;
    entry(0).refCount = 1;
    ac::store_part_count(table_, 1);
    liveness_.ended = {kSelf, kOther};
    EXPECT_FALSE(table().reclaim(0));
    EXPECT_EQ(entry(0).refCount, 1u);
    EXPECT_EQ(table().read_write_holder(0), ac::WriterState::kUnknown);
    EXPECT_EQ(liveness_.asked, 0);

    // One holder more than the slots: its grant is not known, so it stays.
    std::vector<ac::ProcessIdentity> holders;
    for (uint32_t i = 0; i <= ac::kSlotsPerLabel; ++i) {
        holders.push_back(ac::make_identity(1000 + i, 7));
        grant("nvx0s", ac::kReadOnly, {holders.back()});
    }
    liveness_.ended.insert(holders.begin(), holders.end());
    EXPECT_FALSE(table().reclaim(1));
    EXPECT_EQ(entry(1).refCount, 1u);
}

TEST_F(PolicyTable, grants_given_back_by_a_process_without_any_come_off_the_ended_ones) {
    grant("nvx0a", ac::kReadOnly, {kSelf, kOther});
    table().take_grant(0, kThird); // a release by a process that held nothing
    table().commit();
    liveness_.ended = {kOther};
    EXPECT_FALSE(table().reclaim(0));
    EXPECT_EQ(entry(0).refCount, 1u);
    EXPECT_EQ(count_in_log("took "), 0u);
    liveness_.ended = {kSelf, kOther};
    EXPECT_TRUE(table().reclaim(0));
}

// Other code changed the entry (a release and a grant of its own, say): the
// record no longer tells whose its grants are, so none is taken off, and the
// next change of ours counts afresh from there.
TEST_F(PolicyTable, a_record_whose_entry_other_code_changed_takes_nothing_off) {
    grant("nvx0a", ac::kReadOnly, {kOther, kOther});
    liveness_.ended = {kOther};
    entry(0).refCount = 1; // as other code leaves it, the record unknown to it
    EXPECT_EQ(table().grants_of(0), nullptr);
    EXPECT_FALSE(table().reclaim(0));
    EXPECT_EQ(entry(0).refCount, 1u);
    grant("nvx0a", ac::kReadOnly, {kSelf});
    ASSERT_NE(table().grants_of(0), nullptr);
    EXPECT_FALSE(table().reclaim(0)) << "the earlier grant is of a holder nobody knows";
    EXPECT_EQ(entry(0).refCount, 2u);
    EXPECT_EQ(count_in_log("took "), 0u);
    liveness_.ended = {kSelf, kOther};
    EXPECT_FALSE(table().reclaim(0));
    EXPECT_EQ(entry(0).refCount, 1u);
}

TEST_F(PolicyTable, a_read_write_holder_is_running_ended_or_unknown) {
    grant("nvx0w", ac::kReadWrite, {kOther});
    EXPECT_EQ(table().read_write_holder(0), ac::WriterState::kRunning);
    liveness_.ended = {kOther};
    EXPECT_EQ(table().read_write_holder(0), ac::WriterState::kEnded);
    entry(0).refCount = 2; // a count the record does not explain
    EXPECT_EQ(table().read_write_holder(0), ac::WriterState::kUnknown);
}

TEST_F(PolicyTable, a_full_table_makes_room_from_every_entry_of_ended_processes) {
    for (uint32_t i = 0; i < ac::kEntryCount; ++i) {
        grant(("nvx0" + std::to_string(i)).c_str(), i % 2, {i == 4 ? kSelf : kOther});
    }
    ASSERT_TRUE(table().full());
    liveness_.ended = {kOther};
    EXPECT_TRUE(table().make_room());
    EXPECT_EQ(part_count(), 1u);
    EXPECT_STREQ(entry(0).partitionLabel, "nvx04");
}

TEST_F(PolicyTable, the_journal_undoes_a_half_done_change_and_keeps_a_complete_one) {
    grant("nvx0a", ac::kReadOnly, {kSelf});
    grant("nvx0b", ac::kReadOnly, {kOther});
    const std::vector<unsigned char> before(segment_, segment_ + sizeof segment_);
    // A holder that dies half-way through a release that removes the first
    // entry, after counting it down twice over.
    table().take_grant(0, kSelf);
    table().remove(0);
    table().add_grant(0, kThird);
    EXPECT_NE(std::memcmp(before.data(), segment_, 2884), 0);
    EXPECT_TRUE(journal_.undo());
    EXPECT_EQ(std::memcmp(before.data(), segment_, 2884), 0);
    EXPECT_FALSE(journal_.undo()) << "undone once";
    // A complete change stays.
    table().take_grant(1, kOther);
    table().remove(1);
    table().commit();
    EXPECT_FALSE(journal_.undo());
    EXPECT_EQ(part_count(), 1u);
}

// The largest change one call makes: a release that removes the first of
// ten entries. It must fit the journal whole, or a holder dying in it could
// not be undone.
TEST_F(PolicyTable, the_largest_change_of_a_call_fits_the_journal) {
    for (uint32_t i = 0; i < ac::kEntryCount; ++i) {
        grant(("nvx0" + std::to_string(i)).c_str(), ac::kReadOnly, {kSelf});
    }
    const std::size_t guarded = ac::kTailOffset + offsetof(ac::HolderTail, phase);
    const std::vector<unsigned char> before(segment_, segment_ + sizeof segment_);
    table().take_grant(0, kSelf);
    table().remove(0);
    EXPECT_LT(ac::tail_of(table_).journalUsed, ac::kJournalBytes);
    EXPECT_TRUE(journal_.undo());
    EXPECT_EQ(std::memcmp(before.data(), segment_, guarded), 0);
    const std::size_t records = ac::kTailOffset + offsetof(ac::HolderTail, grants);
    EXPECT_EQ(std::memcmp(before.data() + records, segment_ + records, sizeof(ac::LabelGrants[10])),
              0);
}

// Only the kernel's slot locks decide: a process id tells nothing, in
// another pid namespace or given to a new process.
TEST(ProcessLiveness, a_process_has_ended_only_when_the_kernel_says_so) {
    ac::forget_current_process();
    ac::take_own_slot(std::nullopt);
    const ac::ProcessIdentity self = ac::current_process();
    ASSERT_NE(ac::key_of(self), 0u);
    EXPECT_EQ(ac::pid_of(self), static_cast<uint32_t>(getpid()));
    EXPECT_FALSE(ac::has_ended(self));
    // Without a key nobody can tell: running.
    EXPECT_FALSE(ac::has_ended(ac::make_identity(12345, 0)));

    Child live(hold_liveness_slot);
    const ac::ProcessIdentity child = std::stoull(live.receive());
    EXPECT_FALSE(ac::has_ended(child));
    // The same process id with another key: another process, long gone.
    EXPECT_TRUE(ac::has_ended(ac::make_identity(
        ac::pid_of(child),
        ac::make_key(ac::slot_of(ac::key_of(child)), ac::generation_of(ac::key_of(child)) + 1))));
    live.send("end");
    EXPECT_EQ(live.wait(), 0);
    EXPECT_TRUE(ac::has_ended(child));

    // A slot taken again by a new process does not vouch for the old one.
    const int fd = ::open(ac::kLivenessFile, O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const uint32_t again = ac::take_slot(fd, ac::slot_of(ac::key_of(child)), 1);
    EXPECT_EQ(ac::slot_of(again), ac::slot_of(ac::key_of(child)));
    EXPECT_TRUE(ac::has_ended(child));
    EXPECT_FALSE(ac::has_ended(ac::make_identity(1, again)));
    ::close(fd);
}

// A holder in another pid namespace (pid 1 there) is asked of the kernel
// like any other: it runs until it ends.
TEST(ProcessLiveness, a_process_in_another_pid_namespace_is_judged_by_its_slot) {
    ac::forget_current_process();
    ac::take_own_slot(std::nullopt);
    Child outer([](Channel &c) {
        if (unshare(CLONE_NEWPID) != 0) {
            c.send("unshare failed");
            return 1;
        }
        Child inner([&c](Channel &) {
            ac::forget_current_process();
            ac::take_own_slot(std::nullopt);
            c.send(std::to_string(ac::current_process()));
            (void)c.receive();
            return 0;
        });
        return inner.wait();
    });
    const std::string line = outer.receive();
    ASSERT_NE(line, "unshare failed");
    const ac::ProcessIdentity inner = std::stoull(line);
    EXPECT_EQ(ac::pid_of(inner), 1u);
    EXPECT_FALSE(ac::has_ended(inner));
    outer.send("end");
    EXPECT_EQ(outer.wait(), 0);
    EXPECT_TRUE(ac::has_ended(inner));
}

} // namespace
} // namespace tbx::test
