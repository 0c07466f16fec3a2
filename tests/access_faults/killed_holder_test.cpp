// A process is killed with SIGKILL at every step of a grant or a release:
// before and after each semaphore wait and post and each lock file call, and
// at each debug-log message between them, the first grant on a controller
// included. The steps are those a run of the same operation makes, recorded
// first. For each step the outcome is stated and checked:
//
// - before the holder has the library's lock: the table is as before, and
//   nobody takes over;
// - from just before its semaphore wait (the lock is taken then) to just
//   after its post: exactly one other process takes its place; the table is
//   as before, or as after once the change was complete (right before and
//   after the post);
// - after it gave the lock back: the table is as after.
//
// Right after the wait returns and right before the post nobody can tell
// whether the dead holder had the semaphore: the process taking its place
// waits a few seconds for it and then holds it in its place. In every case
// the kernel drops the dead holder's lock file, a live process's read-only
// grants stay in force, the semaphore ends free, and the partition can be
// granted read-write again.
#include "captured_log.h"
#include "child_process.h"
#include "fault_points.h"
#include "grant_calls.h"
#include "shared_table_view.h"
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

// Far beyond the library's waits, for slow machines.
constexpr auto kDeadline = 30s;
constexpr const char *kHeld = "nvx0h";
constexpr const char *kTookOver = "took over shared mem semaphore from ended holder pid ";

enum class Operation { kGrant, kRelease };

struct OperationCase {
    const char *name;
    bool attached;                                     // the holder has attached before
    std::vector<std::pair<Operation, uint32_t>> setup; // the holder's own, before the others
    bool bystander_first;                              // its grants exist before the operation
    Operation operation;
    uint32_t access_type; // of a grant
    const char *before;   // the table before the operation, as listed
    const char *after;
};

const OperationCase kOperations[] = {
    {"read_write_grant",
     true,
     {},
     true,
     Operation::kGrant,
     kRW,
     "nvx0a/0/1 nvx0b/0/1",
     "nvx0a/0/1 nvx0b/0/1 nvx0h/1/1"},
    {"read_write_grant_of_a_process_not_yet_attached",
     false,
     {},
     true,
     Operation::kGrant,
     kRW,
     "nvx0a/0/1 nvx0b/0/1",
     "nvx0a/0/1 nvx0b/0/1 nvx0h/1/1"},
    // The first process on the controller creates the semaphore and the
    // segment on the way.
    {"first_grant_on_the_controller", false, {}, false, Operation::kGrant, kRW, "", "nvx0h/1/1"},
    // The released entry is the first: the others move down.
    {"release_of_a_read_write_grant",
     true,
     {{Operation::kGrant, kRW}},
     true,
     Operation::kRelease,
     0,
     "nvx0h/1/1 nvx0a/0/1 nvx0b/0/1",
     "nvx0a/0/1 nvx0b/0/1"},
    {"read_only_grant_sharing_an_entry",
     true,
     {{Operation::kGrant, kRO}},
     true,
     Operation::kGrant,
     kRO,
     "nvx0h/0/1 nvx0a/0/1 nvx0b/0/1",
     "nvx0h/0/2 nvx0a/0/1 nvx0b/0/1"},
    {"read_only_release_counting_down",
     true,
     {{Operation::kGrant, kRO}, {Operation::kGrant, kRO}},
     true,
     Operation::kRelease,
     0,
     "nvx0h/0/2 nvx0a/0/1 nvx0b/0/1",
     "nvx0h/0/1 nvx0a/0/1 nvx0b/0/1"},
};

enum class Outcome { kAsBefore, kTakenOverAsBefore, kTakenOverAsAfter, kAsAfter };

const char *outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::kAsBefore:
        return "as before";
    case Outcome::kTakenOverAsBefore:
        return "taken over, as before";
    case Outcome::kTakenOverAsAfter:
        return "taken over, as after";
    case Outcome::kAsAfter:
        return "as after";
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

bool run(Operation operation, uint32_t type) {
    return operation == Operation::kRelease ? ReleaseCompAccess(kHeld, nullptr) == 0
                                            : granted(kHeld, type);
}

// The holder: attached first unless the case says not yet, with its own
// grants; then, told to go, the operation with a kill point armed (or, for
// none, recording its steps).
int holder(Channel &ends, const OperationCase &c, const KillPoint *point) {
    bool ready = !c.attached || listed() == "";
    for (const auto &[operation, type] : c.setup) {
        ready = ready && run(operation, type);
    }
    ends.send(ready ? "ready" : "not ready");
    ends.receive();
    if (point == nullptr) {
        start_trace();
    } else {
        ends.stop_at(point->step, point->after);
    }
    const bool done = run(c.operation, c.access_type);
    std::string trace = recorded_trace();
    for (std::size_t end = trace.find('\n'); end != std::string::npos; end = trace.find('\n')) {
        ends.send(trace.substr(0, end));
        trace.erase(0, end + 1);
    }
    ends.send(done ? "done" : "failed");
    while (ReleaseCompAccess(kHeld, nullptr) == 0) {
    }
    return 0;
}

// A live process with two read-only grants, given back when told.
int bystander(Channel &ends) {
    ends.send(granted("nvx0a", kRO) && granted("nvx0b", kRO) ? "granted" : "refused");
    ends.receive();
    const bool released =
        ReleaseCompAccess("nvx0a", nullptr) == 0 && ReleaseCompAccess("nvx0b", nullptr) == 0;
    ends.send(released ? "released" : "refused");
    return 0;
}

std::string took_over_from(pid_t dead) {
    return std::to_string(count_in_log(kTookOver + std::to_string(dead) + "\n"));
}

// A process that asks for the grants while the holder is stopped, and says
// whether it took the holder's place.
int waiter(Channel &ends, pid_t holder) {
    report_waits(ends.events());
    ends.send(listed());
    ends.receive();
    ends.send(took_over_from(holder));
    return 0;
}

// A process that comes once the holder is dead: it lists the grants, is
// granted the holder's partition read-write and gives it back.
int newcomer(Channel &ends, pid_t holder) {
    ends.receive();
    ends.send(listed());
    ends.send(granted(kHeld, kRW) ? "granted" : "refused");
    ends.send(std::to_string(ReleaseCompAccess(kHeld, nullptr)));
    ends.send(took_over_from(holder));
    return 0;
}

struct Scene {
    std::unique_ptr<Child> holder;
    std::unique_ptr<Child> bystander;
};

// The holder with its own grants, then the bystander with its grants (when
// they come first); then the holder is told to go.
Scene start_scene(const OperationCase &c, const KillPoint *point) {
    Scene scene;
    scene.holder = std::make_unique<Child>([&](Channel &ends) { return holder(ends, c, point); });
    EXPECT_EQ(scene.holder->receive(kDeadline), "ready");
    if (c.bystander_first) {
        scene.bystander = std::make_unique<Child>(bystander);
        EXPECT_EQ(scene.bystander->receive(kDeadline), "granted");
    }
    scene.holder->send("go");
    return scene;
}

void end_scene(Scene &scene) {
    if (scene.bystander) {
        scene.bystander->send("release");
        EXPECT_EQ(scene.bystander->receive(kDeadline), "released");
    }
}

std::vector<Step> recorded_steps(const OperationCase &c) {
    remove_access_objects();
    Scene scene = start_scene(c, nullptr);
    std::string lines;
    std::optional<std::string> line = scene.holder->receive(kDeadline);
    for (; line && *line != "done" && *line != "failed"; line = scene.holder->receive(kDeadline)) {
        lines += *line + "\n";
    }
    EXPECT_EQ(line, "done");
    EXPECT_EQ(scene.holder->wait(), 0);
    end_scene(scene);
    return parse_trace(lines);
}

// Every kill point of the recorded steps, with its stated outcome. The
// holder has the library's lock from just before its semaphore wait until
// just after its post; its change is complete just before that post.
std::vector<KillPoint> kill_points(const std::vector<Step> &steps) {
    std::size_t first_wait = 0;
    std::size_t last_post = 0;
    for (std::size_t i = steps.size(); i >= 1; --i) {
        first_wait = steps[i - 1].call == Call::kSemaphoreWait ? i : first_wait;
    }
    for (std::size_t i = 1; i <= steps.size(); ++i) {
        last_post = steps[i - 1].call == Call::kSemaphorePost ? i : last_post;
    }
    EXPECT_NE(first_wait, 0u);
    EXPECT_GT(last_post, first_wait);
    const auto outcome = [&](std::size_t i) {
        if (i < first_wait) {
            return Outcome::kAsBefore;
        }
        if (i > last_post) {
            return Outcome::kAsAfter;
        }
        return i == last_post ? Outcome::kTakenOverAsAfter : Outcome::kTakenOverAsBefore;
    };
    std::vector<KillPoint> points;
    for (std::size_t i = 1; i <= steps.size(); ++i) {
        const Step &step = steps[i - 1];
        const std::string what = step.call == Call::kLog
                                     ? "message \"" + step.text + "\""
                                     : std::string("call '") + static_cast<char>(step.call) + "'";
        points.push_back({i, false, outcome(i), "before " + what});
        if (step.call != Call::kLog) {
            points.push_back({i, true, outcome(i), "after " + what});
        }
    }
    return points;
}

// Waits until the waiter either waits for the stopped holder or has its
// answer; false when neither comes.
bool waiting_or_answered(const Child &waiting) {
    for (const auto until = std::chrono::steady_clock::now() + kDeadline;
         std::chrono::steady_clock::now() < until;) {
        if (waiting.has_line_ready() || waiting.await_event('W', 10ms)) {
            return true;
        }
    }
    return false;
}

void kill_holder_at(const OperationCase &c, const KillPoint &point) {
    remove_access_objects();
    Scene scene = start_scene(c, &point);
    ASSERT_TRUE(scene.holder->await_event('P', kDeadline)) << "the holder never reached the point";
    const pid_t dead = scene.holder->pid();
    Child waiting([dead](Channel &ends) { return waiter(ends, dead); });
    Child coming([dead](Channel &ends) { return newcomer(ends, dead); });
    ASSERT_TRUE(waiting_or_answered(waiting));
    scene.holder->kill_now();

    const bool after =
        point.outcome == Outcome::kAsAfter || point.outcome == Outcome::kTakenOverAsAfter;
    const bool taken_over =
        point.outcome == Outcome::kTakenOverAsBefore || point.outcome == Outcome::kTakenOverAsAfter;
    // The newcomer comes once the waiter has seen the table.
    const char *expected = after ? c.after : c.before;
    EXPECT_EQ(waiting.receive(kDeadline), expected);
    waiting.send("go");
    coming.send("go");
    EXPECT_EQ(coming.receive(kDeadline), expected);
    // The newcomer takes the dead holder's lock file: the kernel dropped it.
    EXPECT_EQ(coming.receive(kDeadline), "granted");
    EXPECT_EQ(coming.receive(kDeadline), "0");
    const std::optional<std::string> waiter_took = waiting.receive(kDeadline);
    const std::optional<std::string> newcomer_took = coming.receive(kDeadline);
    ASSERT_TRUE(waiter_took && newcomer_took);
    EXPECT_EQ(std::stoi(*waiter_took) + std::stoi(*newcomer_took), taken_over ? 1 : 0);
    EXPECT_EQ(waiting.wait(), 0);
    EXPECT_EQ(coming.wait(), 0);
    end_scene(scene);
    // What the dead holder's grants left is taken off by the newcomer's
    // read-write request.
    EXPECT_EQ(table_entries(), "");
    EXPECT_EQ(named_semaphore_value(), 1);
    EXPECT_EQ(holder_word_on_record(), 0u);
    EXPECT_TRUE(lock_file_is_free(kHeld));
}

class KilledHolder : public ::testing::TestWithParam<OperationCase> {};

TEST_P(KilledHolder, at_each_step_leaves_its_stated_outcome) {
    const OperationCase &c = GetParam();
    const std::vector<Step> steps = recorded_steps(c);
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
    std::printf("%s: %zu as before, %zu taken over as before, %zu taken over as after, %zu as "
                "after\n",
                c.name, counts[0], counts[1], counts[2], counts[3]);
    remove_access_objects();
}

INSTANTIATE_TEST_SUITE_P(AccessFaults, KilledHolder, ::testing::ValuesIn(kOperations),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tbx::test
