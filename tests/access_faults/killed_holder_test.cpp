// A process that holds (or is getting) a read-write grant is killed with
// SIGKILL at every step of its grant or release: before and after each
// semaphore wait and post and each lock file call, and at each debug-log
// message between them. The steps are those a run of the same operation
// makes, recorded first. For each step the outcome is stated and checked:
//
// - outside the semaphore: the table is as before the operation, or as after
//   it once its post has returned;
// - inside, with the holder on record: a waiting process takes over from the
//   dead holder and the table is as before the operation;
// - right after the wait returns, or right before the post, no holder is on
//   record: the semaphore stays held for good and every other process waits
//   for ever (reported, not mended here).
//
// In every case the kernel drops the dead holder's lock file, a live
// process's read-only grants stay in force, and, unless the semaphore is
// stuck, the partition can be granted read-write again.
#include "controller_view.h"
#include "fault_points.h"
#include "forked_process.h"

#include "tamblirox.h"
#include "test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tbx::test {
namespace {

using namespace std::chrono_literals;

// Far beyond the library's one-second wait periods, for slow machines.
constexpr auto kDeadline = 20s;
constexpr uint32_t kReadOnly = 0;
constexpr uint32_t kReadWrite = 1;
constexpr const char *kHeld = "nvx0h";
constexpr const char *kTookOver = "took over shared mem semaphore from ended holder pid ";

enum class Operation { kGrant, kGrantAttaching, kRelease };

struct OperationCase {
    const char *name;
    Operation operation;
    const char *before; // the table before the operation, as table_entries() shows it
    const char *after;
};

const OperationCase kOperations[] = {
    {"read_write_grant", Operation::kGrant, "nvx0a/0/1 nvx0b/0/1", "nvx0a/0/1 nvx0b/0/1 nvx0h/1/1"},
    {"read_write_grant_of_a_process_not_yet_attached", Operation::kGrantAttaching,
     "nvx0a/0/1 nvx0b/0/1", "nvx0a/0/1 nvx0b/0/1 nvx0h/1/1"},
    // The released entry is the first: the others move down.
    {"release_of_a_read_write_grant", Operation::kRelease, "nvx0h/1/1 nvx0a/0/1 nvx0b/0/1",
     "nvx0a/0/1 nvx0b/0/1"},
};

enum class Outcome { kAsBefore, kTakenOver, kAsAfter, kHeldForever };

const char *outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::kAsBefore:
        return "as before";
    case Outcome::kTakenOver:
        return "taken over, as before";
    case Outcome::kAsAfter:
        return "as after";
    case Outcome::kHeldForever:
        return "semaphore held for good";
    }
    return "";
}

// Where the holder is killed: at the nth recorded call, before or after it.
struct KillPoint {
    std::size_t step;
    bool after;
    Outcome outcome;
    std::string description;
};

bool granted(const char *label, uint32_t type) {
    char *root = GetCompAccess(label, nullptr, type);
    std::free(root);
    return root != nullptr;
}

// The grants in force as a process sees them through the library.
std::string listed() {
    AccessControlEntry *entries = nullptr;
    uint32_t count = 0;
    if (GetMountedPartitions(&entries, &count) != 0) {
        return "listing failed";
    }
    std::string shown;
    for (uint32_t i = 0; i < count; ++i) {
        if (i != 0) {
            shown += ' ';
        }
        shown.append(entries[i].partitionLabel, strnlen(entries[i].partitionLabel, 8))
            .append("/")
            .append(std::to_string(entries[i].accessType))
            .append("/")
            .append(std::to_string(entries[i].refCount));
    }
    std::free(entries);
    return shown;
}

// The holder: attached first unless the case says not yet, holding its
// read-write grant already for a release; then, told to go, the operation
// with a kill point armed (or, for point 0, recording its steps).
int holder(const ChildEnds &ends, Operation operation, const KillPoint *point) {
    bool ready = true;
    if (operation != Operation::kGrantAttaching) {
        ready = listed() == "";
    }
    if (operation == Operation::kRelease) {
        ready = ready && granted(kHeld, kReadWrite);
    }
    ends.reply(ready ? "ready" : "not ready");
    ends.next_command();
    if (point == nullptr) {
        faults::start_trace();
    } else {
        faults::stop_at(point->step, point->after, ends.events, ends.commands);
    }
    const bool done = operation == Operation::kRelease ? ReleaseCompAccess(kHeld, nullptr) == 0
                                                       : granted(kHeld, kReadWrite);
    std::string trace = faults::recorded_trace();
    for (std::size_t end = trace.find('\n'); end != std::string::npos; end = trace.find('\n')) {
        ends.reply(trace.substr(0, end));
        trace.erase(0, end + 1);
    }
    ends.reply(done ? "done" : "failed");
    if (operation != Operation::kRelease) {
        ReleaseCompAccess(kHeld, nullptr);
    }
    return 0;
}

// A live process with two read-only grants, given back when told.
int bystander(const ChildEnds &ends) {
    ends.reply(granted("nvx0a", kReadOnly) && granted("nvx0b", kReadOnly) ? "granted" : "refused");
    ends.next_command();
    const bool released =
        ReleaseCompAccess("nvx0a", nullptr) == 0 && ReleaseCompAccess("nvx0b", nullptr) == 0;
    ends.reply(released ? "released" : "refused");
    return 0;
}

std::string took_over_from(pid_t dead) {
    return std::to_string(faults::logged((kTookOver + std::to_string(dead) + "\n").c_str()));
}

// A process that asks for the grants while the holder is stopped, and says
// whether it took the semaphore over from the dead holder.
int waiter(const ChildEnds &ends, pid_t holder) {
    faults::report_waits(ends.events);
    ends.reply(listed());
    ends.reply(took_over_from(holder));
    return 0;
}

// A process that comes once the holder is dead: it lists the grants, is
// granted the holder's partition read-write and gives it back.
int newcomer(const ChildEnds &ends, pid_t holder) {
    ends.next_command();
    ends.reply(listed());
    ends.reply(granted(kHeld, kReadWrite) ? "granted" : "refused");
    ends.reply(std::to_string(ReleaseCompAccess(kHeld, nullptr)));
    ends.reply(took_over_from(holder));
    return 0;
}

// The holder, then (once it is ready, so that a release case's entry comes
// first) the bystander with its grants; then the holder is told to go.
struct Scene {
    std::unique_ptr<ForkedProcess> holder;
    std::unique_ptr<ForkedProcess> bystander;
};

Scene start_scene(const OperationCase &c, const KillPoint *point) {
    Scene scene;
    scene.holder = std::make_unique<ForkedProcess>(
        [&](const ChildEnds &ends) { return holder(ends, c.operation, point); });
    EXPECT_EQ(scene.holder->reply(kDeadline), "ready");
    scene.bystander = std::make_unique<ForkedProcess>(bystander);
    EXPECT_EQ(scene.bystander->reply(kDeadline), "granted");
    scene.holder->command("go");
    return scene;
}

std::vector<faults::Step> recorded_steps(const OperationCase &c) {
    remove_access_objects();
    const Scene scene = start_scene(c, nullptr);
    std::string lines;
    std::optional<std::string> line = scene.holder->reply(kDeadline);
    for (; line && *line != "done" && *line != "failed"; line = scene.holder->reply(kDeadline)) {
        lines += *line + "\n";
    }
    EXPECT_EQ(line, "done");
    EXPECT_EQ(scene.holder->finish(), 0);
    scene.bystander->command("release");
    EXPECT_EQ(scene.bystander->reply(kDeadline), "released");
    return faults::parse_trace(lines);
}

// Every kill point of the recorded steps, with its stated outcome. The
// holder is on record from just after its wait returns until just before
// it posts; the table changes only while the semaphore is held, and its
// change is complete once the last post is made.
std::vector<KillPoint> kill_points(const std::vector<faults::Step> &steps) {
    std::size_t last_post = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        last_post = steps[i].call == 'p' ? i + 1 : last_post;
    }
    std::vector<KillPoint> points;
    bool held = false;
    for (std::size_t i = 1; i <= steps.size(); ++i) {
        const faults::Step &step = steps[i - 1];
        const std::string what = step.call == 'm' ? "message \"" + step.text + "\""
                                                  : std::string("call '") + step.call + "'";
        const auto outside = [&](bool after) {
            const bool complete = last_post != 0 && (i > last_post || (i == last_post && after));
            return complete ? Outcome::kAsAfter : Outcome::kAsBefore;
        };
        if (step.call == 'p') {
            points.push_back({i, false, Outcome::kHeldForever, "before " + what});
            held = false;
            points.push_back({i, true, outside(true), "after " + what});
        } else if (step.call == 'w') {
            points.push_back(
                {i, false, held ? Outcome::kTakenOver : outside(false), "before " + what});
            held = true;
            points.push_back({i, true, Outcome::kHeldForever, "after " + what});
        } else {
            const Outcome outcome = held ? Outcome::kTakenOver : outside(false);
            points.push_back({i, false, outcome, "before " + what});
            if (step.call != 'm') {
                points.push_back({i, true, outcome, "after " + what});
            }
        }
    }
    return points;
}

void kill_holder_at(const OperationCase &c, const KillPoint &point) {
    remove_access_objects();
    const Scene scene = start_scene(c, &point);
    ASSERT_TRUE(scene.holder->event('P', kDeadline)) << "the holder never reached the point";
    const pid_t dead = scene.holder->pid();
    ForkedProcess waiting([dead](const ChildEnds &ends) { return waiter(ends, dead); });
    ForkedProcess coming([dead](const ChildEnds &ends) { return newcomer(ends, dead); });
    ASSERT_TRUE(waiting.event('W', kDeadline));
    scene.holder->kill_now();

    if (point.outcome == Outcome::kHeldForever) {
        coming.command("go");
        // Three wait periods pass without a take-over: nobody is on record.
        for (int period = 0; period < 3; ++period) {
            ASSERT_TRUE(waiting.event('T', kDeadline));
        }
        EXPECT_FALSE(waiting.reply_ready());
        EXPECT_FALSE(coming.reply_ready());
        EXPECT_TRUE(lock_file_is_free(kHeld)) << "the dead holder's lock file stays locked";
        EXPECT_EQ(semaphore_value(), 0);
        EXPECT_EQ(recorded_holder(), 0u);
        return;
    }
    // The newcomer comes once the waiter has seen the table.
    const char *expected = point.outcome == Outcome::kAsAfter ? c.after : c.before;
    EXPECT_EQ(waiting.reply(kDeadline), expected);
    coming.command("go");
    EXPECT_EQ(coming.reply(kDeadline), expected);
    // The newcomer takes the dead holder's lock file: the kernel dropped it.
    EXPECT_EQ(coming.reply(kDeadline), "granted");
    EXPECT_EQ(coming.reply(kDeadline), "0");
    const std::optional<std::string> waiter_took = waiting.reply(kDeadline);
    const std::optional<std::string> newcomer_took = coming.reply(kDeadline);
    ASSERT_TRUE(waiter_took && newcomer_took);
    EXPECT_EQ(std::stoi(*waiter_took) + std::stoi(*newcomer_took),
              point.outcome == Outcome::kTakenOver ? 1 : 0);
    EXPECT_EQ(waiting.finish(), 0);
    EXPECT_EQ(coming.finish(), 0);
    scene.bystander->command("release");
    EXPECT_EQ(scene.bystander->reply(kDeadline), "released");
    EXPECT_EQ(table_entries(), "");
    EXPECT_EQ(semaphore_value(), 1);
    EXPECT_EQ(recorded_holder(), 0u);
    EXPECT_TRUE(lock_file_is_free(kHeld));
}

class KilledHolder : public ::testing::TestWithParam<OperationCase> {};

TEST_P(KilledHolder, at_each_step_leaves_its_stated_outcome) {
    const OperationCase &c = GetParam();
    const std::vector<faults::Step> steps = recorded_steps(c);
    ASSERT_FALSE(steps.empty());
    std::size_t counts[4] = {};
    for (const KillPoint &point : kill_points(steps)) {
        SCOPED_TRACE("killed " + point.description + " (step " + std::to_string(point.step) +
                     "), stated outcome: " + outcome_name(point.outcome));
        kill_holder_at(c, point);
        ++counts[static_cast<int>(point.outcome)];
        std::printf("  killed %s (step %zu): %s\n", point.description.c_str(), point.step,
                    outcome_name(point.outcome));
    }
    std::printf("%s: %zu as before, %zu taken over, %zu as after, %zu semaphore held for good\n",
                c.name, counts[0], counts[1], counts[2], counts[3]);
    remove_access_objects();
}

INSTANTIATE_TEST_SUITE_P(AccessFaults, KilledHolder, ::testing::ValuesIn(kOperations),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tbx::test
