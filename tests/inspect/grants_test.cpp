// tamblirox-inspect grants: the shared table, the semaphore and the lock
// files as prepared by other processes: grants held by a live and by a
// killed process, a semaphore held past the timeout by a live and by a dead
// holder and by one not on record while one on record waits, a semaphore
// file that is none, a wait ended by Ctrl-C, a table that breaks its rules,
// lock files of every kind.
#include "inspect_runner.h"
#include "state_holder.h"
#include "test_files.h"

#include "novra_access_control/holder_record.h"
#include "novra_access_control/liveness_slots.h"
#include "tamblirox.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>

namespace tbx::test {
namespace {

namespace layout = tbx::access_control;

// These strings are compared byte for byte with the command's output, so each spelling, the odd
// one in the semaphore's name included, has to stay as the library uses it.
constexpr const char *kSemaphoreName = "/novraAccessSharedMemSempahore";
// glibc keeps a named semaphore "/x" in the file /dev/shm/sem.x, so this path and kSemaphoreName
// stand for the same object and must change together. Tests use the path to put something else in
// the semaphore's place.
constexpr const char *kSemaphoreFile = "/dev/shm/sem.novraAccessSharedMemSempahore";
// A whole report line with its newline, so that expectations can be joined from such pieces in the
// order of the report.
constexpr const char *kFreeSemaphore =
    "Semaphore /novraAccessSharedMemSempahore: free (taken only to copy the table)\n";
constexpr const char *kNoSemaphore =
    "Semaphore /novraAccessSharedMemSempahore: absent (no process has opened it yet)\n";

// Makes one grant and leaves it in force: only the returned path is freed, while the grant stays
// in the table until it is released or its process is found to have ended. Access type 1 shows up
// as "rw" in the report and 0 as "ro".
bool granted(const char *label, uint32_t access_type) {
    char *root = GetCompAccess(label, nullptr, access_type);
    std::free(root);
    return root != nullptr;
}

// Computed afresh on every call, because ftok looks at the file itself: once a test has removed
// the library's file, the result is -1. The path and the 100 must match those the reports quote.
key_t table_key() {
    return ftok("/usr/lib/libtamblirox.so.1", 100);
}

// The buffer holds "0x", eight digits and the terminating zero: 11 bytes. The cast to unsigned
// makes a negative key print as its bit pattern, so -1 would read 0xffffffff.
std::string table_key_text() {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(table_key()));
    return text;
}

// A liveness slot of this process's own, as the library's processes take
// one (the descriptor stays open for as long as the process lives).
uint32_t own_liveness_key() {
    const int fd = open(layout::kLivenessFile, O_RDWR | O_CREAT | O_CLOEXEC, 0660);
    return layout::take_slot(fd, 0, static_cast<uint32_t>(getpid()));
}

// The kernel ends the comm file with a newline, which has to go because the report puts the name
// in parentheses on one line.
std::string own_name() {
    std::string comm = read_file("/proc/self/comm");
    if (!comm.empty() && comm.back() == '\n') {
        comm.pop_back();
    }
    return comm;
}

// Names this process in the holder record as the library's own processes
// do, in the given phase with the semaphore; takes the semaphore first
// when the phase says it is held.
bool record_as_holder(layout::SemaphorePhase phase) {
    // Both lookups open only what exists already: sem_open has no O_CREAT, and shmget gets size 0
    // and no flags. A test therefore calls create_table_and_semaphore first; otherwise this
    // returns false and nothing is recorded.
    sem_t *semaphore = sem_open(kSemaphoreName, 0);
    const int id = shmget(table_key(), 0, 0);
    // shmat reports failure as the pointer value -1, not as null. Using the same value for a
    // failed shmget lets one comparison below cover both.
    void *segment = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void *>(-1);
    // The order matters: sem_wait comes last, so it is reached only with a valid semaphore and an
    // attached segment. It runs for kHeld alone and blocks while somebody else holds the
    // semaphore; with kPassing the semaphore's value is left untouched.
    if (semaphore == SEM_FAILED || segment == reinterpret_cast<void *>(-1) ||
        (phase == layout::SemaphorePhase::kHeld && sem_wait(semaphore) != 0)) {
        return false;
    }
    // The record is written only if the tail carries the library's header. A segment without it
    // has no holder record, and storing there would overwrite bytes of unknown meaning.
    auto &tail = layout::tail_of(*static_cast<AccessControlSharedMem *>(segment));
    if (tail.header != layout::kTailHeader) {
        return false;
    }
    // Pid and liveness key go out in a single 64-bit atomic store, so another process reading the
    // shared memory cannot pair this pid with someone else's key. The identity is stored before
    // the phase, so that the phase is not announced for a process that is not named yet.
    std::atomic_ref<uint64_t>(tail.holder)
        .store(layout::make_identity(static_cast<uint32_t>(getpid()), own_liveness_key()));
    layout::store_phase(tail, phase);
    return true;
}

// Needs no arguments, so it can be handed to StateHolder as it is. It never posts the semaphore,
// and a POSIX semaphore is not given back when its holder dies, so the value stays 0 even after
// the process is killed.
bool hold_semaphore_as_recorded_holder() {
    return record_as_holder(layout::SemaphorePhase::kHeld);
}

// Called for its side effect: the query goes through the access control, which creates the segment
// and the semaphore, but it makes no grant. Reports after it therefore begin with "Access table: 0
// entries".
bool create_table_and_semaphore() {
    AccessControlEntry *entries = nullptr;
    uint32_t count = 0;
    return GetMountedPartitions(&entries, &count) == 0;
}

// The report with its advice joined again: the paragraphs after "What to
// do:" fill lines of at most 79 characters, continued with four spaces.
std::string unwrapped(const std::string &text) {
    // Only the advice is held to 79 characters; lines before it, such as the one on a held
    // semaphore, may be longer. A report without advice gives an empty stream, so the loop checks
    // nothing.
    const std::size_t advice = text.find("What to do:\n");
    std::istringstream lines(advice == std::string::npos ? "" : text.substr(advice));
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 79u) << line;
    }
    // The replacement runs over the whole text, but only breaks followed by four spaces vanish.
    // Table rows, "  problem:" lines and "  - " bullets start with two spaces and another
    // character, so they stay on lines of their own.
    return std::regex_replace(text, std::regex("\n    "), " ");
}

// The measured time differs from run to run: "within 53 ms" becomes "within N ms". Digits are
// required, so the advice's "within a second" is left alone.
std::string without_wait_time(const std::string &text) {
    return std::regex_replace(text, std::regex("within [0-9]+ ms"), "within N ms");
}

// The expected text holds only if no segment, semaphore or lock file is left from elsewhere. The
// other tests rely on the same clean start, since they compare whole reports or create the segment
// themselves.
TEST(InspectGrants, nothing_in_use_shows_absent_table_and_semaphore) {
    const InspectRun run = run_inspect({"grants"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(
        run.out,
        std::string("Access table: absent (no process has attached the shared segment yet)\n") +
            kNoSemaphore + "Lock files in /mmc1: none\n");
    // Looking must not change the state: a command that opened the semaphore with O_CREAT would
    // leave this file behind, and its next report would say "free" instead of "absent".
    EXPECT_FALSE(path_exists("/dev/shm/sem.novraAccessSharedMemSempahore"));
}

TEST(InspectGrants, grants_of_a_live_process_name_it_as_holder) {
    // Labels are matched without regard to case, so "NVX0B" and "nvx0b" share entry 1: count 2,
    // and the one process listed as "x2". Only the read-write grant takes a lock file, named after
    // the label in lower case, which is why nvx0a.img.lck stands alone in the list.
    StateHolder holder(
        [] { return granted("NVX0A", 1) && granted("NVX0B", 0) && granted("nvx0b", 0); });
    ASSERT_TRUE(holder.ready());
    const std::string who = std::to_string(holder.pid()) + " (" + holder.name() + ")";
    const InspectRun run = run_inspect({"grants"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Access table: 2 entries\n"
                       "  #  LABEL  MOUNT POINT  ACCESS  COUNT  HOLDERS\n"
                       "  0  NVX0A  /mmc1/NVX0A  rw      1      " +
                           who +
                           "\n"
                           "  1  NVX0B  /mmc1/NVX0B  ro      2      " +
                           who + " x2\n" + kFreeSemaphore +
                           "Lock files in /mmc1:\n"
                           "  FILE           STATE   HOLDER\n"
                           "  nvx0a.img.lck  locked  " +
                           who + "\n");
}

TEST(InspectGrants, grants_of_a_killed_process_show_it_ended) {
    StateHolder holder([] { return granted("NVX0C", 1) && granted("NVX0D", 0); });
    ASSERT_TRUE(holder.ready());
    const std::string pid = std::to_string(holder.pid());
    // The kernel drops the process's flock when it dies but leaves the file, so nvx0c.img.lck
    // turns from locked to free. The table's entries are plain shared memory and stay as they
    // were, with a holder that no longer lives.
    holder.kill_now();
    const InspectRun run = run_inspect({"grants"});
    EXPECT_EQ(run.status, 0) << "the library takes them off by itself";
    EXPECT_EQ(unwrapped(run.out),
              "Access table: 2 entries\n"
              "  #  LABEL  MOUNT POINT  ACCESS  COUNT  HOLDERS\n"
              "  0  NVX0C  /mmc1/NVX0C  rw      1      " +
                  pid +
                  " ended\n"
                  "  1  NVX0D  /mmc1/NVX0D  ro      1      " +
                  pid + " ended\n" + kFreeSemaphore +
                  "Lock files in /mmc1:\n"
                  "  FILE           STATE  HOLDER\n"
                  "  nvx0c.img.lck  free   -\n"
                  "What to do:\n"
                  "  - The grants of ended processes on \"NVX0C\" (" +
                  pid + ") and \"NVX0D\" (" + pid +
                  ") stay in the table until the next grant or release of that label in any "
                  "program that uses libtamblirox (opening a file in the partition, say), "
                  "which takes them off; nothing else is needed.\n");

    // The next grant of a label takes them off, as the advice says.
    ASSERT_TRUE(granted("NVX0C", 1));
    // This takes off the test's own grant, made just above. That grant could succeed only because
    // the read-write grant of the killed process had been removed first.
    ASSERT_EQ(ReleaseCompAccess("NVX0C", nullptr), 0);
    // This process never had a grant on NVX0D. The release still returns 0, as it clears the entry
    // left by the killed process, which is the other way the advice names.
    ASSERT_EQ(ReleaseCompAccess("NVX0D", nullptr), 0);
    EXPECT_EQ(run_inspect({"grants"}).status, 0);
}

TEST(InspectGrants, json_report_of_a_live_read_write_grant) {
    StateHolder holder([] { return granted("NVX0A", 1); });
    ASSERT_TRUE(holder.ready());
    // The same three members occur at two depths, 12 spaces in an entry's holders and 10 in a lock
    // file's holder. The text ends without a comma or newline, so the literal after it can either
    // add "grants" or close the object.
    auto process = [&holder](int indent) {
        const std::string pad(indent, ' ');
        return pad + "\"pid\": " + std::to_string(holder.pid()) + ",\n" + pad + "\"name\": \"" +
               holder.name() + "\",\n" + pad + "\"ended\": false";
    };
    const InspectRun run = run_inspect({"--json", "grants"});
    EXPECT_EQ(run.status, 0);
    // The comparison covers the entire output, so the order of the members, the indentation, the
    // nulls and the final newline are all fixed by it. Programs that read the report depend on
    // these names.
    EXPECT_EQ(run.out, R"({
  "table": {
    "state": "copied",
    "key": ")" + table_key_text() +
                           R"(",
    "keyError": null,
    "underSemaphore": true,
    "holderRecord": true,
    "changeUnfinished": false,
    "partCount": 1,
    "entries": [
      {
        "index": 0,
        "label": "NVX0A",
        "mountPoint": "/mmc1/NVX0A",
        "accessType": 1,
        "access": "rw",
        "count": 1,
        "holders": [
          {
)" + process(12) + R"(,
            "grants": 1
          }
        ],
        "holdersFrom": "holder record",
        "lockFile": {
          "name": "nvx0a.img.lck",
          "state": "locked"
        }
      }
    ],
    "problems": []
  },
  "semaphore": {
    "name": "/novraAccessSharedMemSempahore",
    "state": "free",
    "waitedMs": 0,
    "holder": null,
    "waiter": null
  },
  "lockFiles": {
    "directory": "/mmc1",
    "files": [
      {
        "name": "nvx0a.img.lck",
        "state": "locked",
        "holder": {
)" + process(10) + R"(
        }
      }
    ]
  },
  "advice": []
}
)");
}

TEST(InspectGrants, semaphore_held_past_the_timeout_names_its_holder_until_it_dies) {
    ASSERT_TRUE(create_table_and_semaphore());
    StateHolder holder(hold_semaphore_as_recorded_holder);
    ASSERT_TRUE(holder.ready());
    // The part common to both reports, ending just before the pid. What follows the pid tells the
    // two apart: a name in parentheses for a live holder, "ended" for a dead one.
    const std::string held =
        "Access table: 0 entries\n"
        "Semaphore /novraAccessSharedMemSempahore: held; not given back within N ms, so the "
        "table was copied without it and may be inconsistent\n"
        "  holder: ";
    const std::string pid = std::to_string(holder.pid());
    // The timeout is in milliseconds. This run passes it as a separate word and the later one as
    // "--timeout=50", so both spellings are covered.
    const InspectRun live = run_inspect({"--timeout", "50", "grants"});
    // Status 0 although the table was copied without the semaphore: the holder is on record, so
    // the report can say how the semaphore comes free. The same wait with a holder not on record
    // ends with 2, as the next test shows.
    EXPECT_EQ(live.status, 0);
    EXPECT_EQ(unwrapped(without_wait_time(live.out)),
              held + pid + " (" + holder.name() +
                  ")\nLock files in /mmc1: none\n"
                  "What to do:\n"
                  "  - Process " +
                  pid +
                  " holds the semaphore and is alive. If a longer --timeout shows it held "
                  "still, it is stuck inside the access control: ending it frees the semaphore "
                  "for the next waiter.\n");
    // Killing the holder does not post the semaphore. The second run meets the same value 0 and
    // the same record, and differs only in finding the recorded process gone.
    holder.kill_now();
    const InspectRun dead = run_inspect({"--timeout=50", "grants"});
    EXPECT_EQ(dead.status, 0) << "the next waiter takes over by itself";
    EXPECT_EQ(unwrapped(without_wait_time(dead.out)),
              held + pid +
                  " ended\nLock files in /mmc1: none\n"
                  "What to do:\n"
                  "  - The semaphore's holder " +
                  pid +
                  " has ended: the next program that waits for the semaphore takes it over "
                  "within a second (its debug log says \"took over shared mem semaphore from "
                  "ended holder\") and undoes the holder's unfinished change; nothing else is "
                  "needed.\n");
}

// A process of other code holds the semaphore (this test), while a process
// of the library, on record, waits for it.
TEST(InspectGrants, waiter_on_record_is_never_named_as_the_semaphores_holder) {
    ASSERT_TRUE(create_table_and_semaphore());
    sem_t *semaphore = sem_open(kSemaphoreName, 0);
    ASSERT_NE(semaphore, SEM_FAILED);
    // A bare sem_wait takes the value from 1 to 0 and writes nothing into the holder record, which
    // is how code outside the library looks to the command.
    ASSERT_EQ(sem_wait(semaphore), 0);
    // The waiter only records the phase and never calls sem_wait. Had it really waited, it would
    // block behind this test and ready() could not be reached.
    StateHolder waiter([] { return record_as_holder(layout::SemaphorePhase::kPassing); });
    ASSERT_TRUE(waiter.ready());
    const std::string pid = std::to_string(waiter.pid());
    const std::string held =
        "Access table: 0 entries\n"
        "Semaphore /novraAccessSharedMemSempahore: held; not given back within N ms, so the "
        "table was copied without it and may be inconsistent\n  " +
        pid;
    // Both reports end with this advice. It starts with a space because it is appended directly to
    // the sentence before it.
    const std::string remove =
        " If a longer --timeout shows it held still, stop every program that uses libtamblirox "
        "and remove /dev/shm/sem.novraAccessSharedMemSempahore; the next one creates it "
        "afresh.\n";
    const InspectRun live = run_inspect({"--timeout", "50", "grants"});
    // Status 2, since nothing on record tells whom to end: naming the waiter as the holder would
    // have the user kill a process without freeing anything.
    EXPECT_EQ(live.status, 2);
    EXPECT_EQ(unwrapped(without_wait_time(live.out)),
              held + " (" + waiter.name() +
                  ") is waiting for the semaphore; its holder is not on record\n"
                  "Lock files in /mmc1: none\n"
                  "What to do:\n"
                  "  - Process " +
                  pid +
                  " is waiting for the semaphore, as this command did; the semaphore's holder "
                  "is not on record (it is not built from this library, or it ended in the "
                  "instant between taking the semaphore and recording itself), so ending " +
                  pid + " does not free it." + remove);
    // The match spans the line breaks and indentation, so it proves that "holder" is null and that
    // the pid stands under "waiter", not merely that both words occur somewhere.
    const InspectRun json = run_inspect({"--json", "--timeout", "50", "grants"});
    EXPECT_NE(json.out.find("\"holder\": null,\n    \"waiter\": {\n      \"pid\": " + pid),
              std::string::npos)
        << json.out;

    // The record keeps the dead process and its phase. From that alone the command cannot tell
    // whether the process got the semaphore just before it ended, so the expected advice names
    // both possibilities.
    waiter.kill_now();
    const InspectRun dead = run_inspect({"--timeout", "50", "grants"});
    EXPECT_EQ(dead.status, 2);
    EXPECT_EQ(unwrapped(without_wait_time(dead.out)),
              held +
                  " ended while taking the semaphore; its holder is not on record\n"
                  "Lock files in /mmc1: none\n"
                  "What to do:\n"
                  "  - Process " +
                  pid +
                  ", on record as taking the semaphore, has ended; the semaphore's holder is "
                  "not on record: either " +
                  pid +
                  " took it just before it ended, or another program holds it. The next "
                  "program that waits for the semaphore takes the place of " +
                  pid + " after waiting 3 seconds." + remove);
    sem_post(semaphore);
    sem_close(semaphore);
}

// The library refuses such a file, and a wait on a file shorter than a
// semaphore would end the command with SIGBUS.
TEST(InspectGrants, semaphore_file_that_is_no_semaphore_is_reported_and_never_used) {
    struct Case {
        // Used twice, as the trace label and as the phrase after "is" in the expected report, so
        // it must match the command's wording exactly: "a file of 3 bytes", with the size make()
        // really writes.
        const char *what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        bool (*make)();
    };
    const Case cases[] = {
        {"a file of 3 bytes",
         [] {
             write_file(kSemaphoreFile, "abc");
             return true;
         }},
        {"a file of 0 bytes",
         [] {
             write_file(kSemaphoreFile, "");
             return true;
         }},
        {"a FIFO", [] { return mkfifo(kSemaphoreFile, 0666) == 0; }},
        {"a directory", [] { return mkdir(kSemaphoreFile, 0755) == 0; }},
        {"a symbolic link", [] { return symlink("/dev/null", kSemaphoreFile) == 0; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The path may still hold the previous case's object, and mkfifo, mkdir and symlink fail
        // if it exists. remove_all also takes the directory, and removes a symbolic link itself,
        // not the /dev/null it points to.
        std::filesystem::remove_all(kSemaphoreFile);
        ASSERT_TRUE(c.make());
        const InspectRun run = run_inspect({"--timeout", "50", "grants"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(unwrapped(run.out),
                  std::string("Access table: absent (no process has attached the shared "
                              "segment yet)\n"
                              "Semaphore /novraAccessSharedMemSempahore: no semaphore "
                              "(/dev/shm/sem.novraAccessSharedMemSempahore is ") +
                      c.what +
                      "); the table was copied without it\n"
                      "Lock files in /mmc1: none\n"
                      "What to do:\n"
                      "  - The semaphore's file /dev/shm/sem.novraAccessSharedMemSempahore is " +
                      c.what +
                      ", not a semaphore: every program of the library refuses it, so no grant "
                      "can be made. Remove it (rm "
                      "/dev/shm/sem.novraAccessSharedMemSempahore); the next program that uses "
                      "the access control creates the semaphore afresh.\n");
        // JSON gives this state a word of its own, so a script can tell it from an absent or a
        // held semaphore without parsing the sentence above.
        EXPECT_NE(run_inspect({"--json", "grants"}).out.find("\"state\": \"notSemaphore\""),
                  std::string::npos);
    }
    std::filesystem::remove_all(kSemaphoreFile);
}

// Whether process pid has the semaphore's file mapped: it has opened it.
bool maps_semaphore(pid_t pid) {
    return read_file("/proc/" + std::to_string(pid) + "/maps")
               .find("sem.novraAccessSharedMemSempahore") != std::string::npos;
}

TEST(InspectGrants, ctrl_c_ends_a_long_wait_for_the_semaphore_at_once) {
    ASSERT_TRUE(create_table_and_semaphore());
    sem_t *semaphore = sem_open(kSemaphoreName, 0);
    ASSERT_NE(semaphore, SEM_FAILED);
    ASSERT_EQ(sem_wait(semaphore), 0);
    std::vector<std::string> words = inspect_command();
    // 600000 ms are ten minutes, far longer than the test should take, so an end soon after the
    // signal cannot be the timeout running out.
    words.insert(words.end(), {"--timeout", "600000", "grants"});
    // Empties the stdio buffers before the fork, so the child does not inherit a copy of output
    // the test has not written yet.
    std::fflush(nullptr);
    const pid_t command = fork();
    if (command == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        // execvp wants an array of writable char pointers closed by a null pointer. The pointers
        // lead into the strings of words, which must therefore stay alive and unchanged until the
        // exec.
        std::vector<char *> argv;
        for (std::string &word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only if execvp fails. _exit leaves without running the test program's exit
        // handlers in the child; 127 is the shell's status for a command not found.
        _exit(127);
    }
    while (!maps_semaphore(command)) {
        // With WNOHANG, waitpid returns 0 as long as the child runs. A command that ended early
        // gives its pid instead, which fails the test here rather than leaving the loop turning
        // forever.
        ASSERT_EQ(waitpid(command, nullptr, WNOHANG), 0) << "the command ended early";
        sched_yield();
    }
    ASSERT_EQ(kill(command, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(command, &status, 0), command);
    // The command must die of the signal itself, not catch it and exit with a number, so that a
    // calling shell sees an interrupted command.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    // Starts at -1 so that a failed sem_getvalue cannot pass for the expected 0. The test's own
    // sem_wait made the value 0, and a stray post by the command would have raised it to 1.
    int value = -1;
    EXPECT_EQ(sem_getvalue(semaphore, &value), 0);
    EXPECT_EQ(value, 0) << "the command never took nor gave the semaphore";
    sem_post(semaphore);
    sem_close(semaphore);
}

TEST(InspectGrants, table_breaking_its_rules_is_shown_with_its_problems) {
    // Creates the segment by hand, before any library process could. New System V segments are
    // filled with zeros, so entries not set below are all zero and cause no problem lines of their
    // own.
    const int id = shmget(table_key(), 8192, IPC_CREAT | 0666);
    ASSERT_GE(id, 0);
    auto *segment = static_cast<unsigned char *>(shmat(id, nullptr, 0));
    auto &table = *reinterpret_cast<AccessControlSharedMem *>(segment);
    // Fills one entry and leaves partCount alone, which is what allows an entry to be placed
    // beyond the counted ones.
    auto set = [&table](int i, const char *label, uint32_t access_type, uint32_t count) {
        std::strcpy(table.entries[i].partitionLabel, label);
        std::snprintf(table.entries[i].mountPoint, 64, "/mmc1/%s", label);
        table.entries[i].accessType = access_type;
        table.entries[i].refCount = count;
    };
    // Counts entries 0 to 3, and each of them breaks a rule: a read-write count of 2, a label
    // repeated in other case, access type 7, a count of 0. Entry 4 stays zero and is not reported,
    // while entry 5 is filled though not counted.
    table.partCount = 4;
    set(0, "NVX0E", 1, 2);
    set(1, "nvx0e", 0, 1);
    set(2, "NVX0F", 7, 1);
    set(3, "NVX0G", 0, 0);
    set(5, "NVX0H", 0, 1);
    // A tail that is not the library's holder record says nothing.
    std::memset(segment + sizeof table, 0xAB, 8192 - sizeof table);
    const InspectRun run = run_inspect({"grants"});
    // Status 2: the table could be read, but it needs someone to act. Tables that cannot be read
    // at all give 1 in the tests below.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(unwrapped(run.out),
              std::string("Access table: 4 entries\n"
                          "  #  LABEL  MOUNT POINT  ACCESS  COUNT  HOLDERS\n"
                          "  0  NVX0E  /mmc1/NVX0E  rw      2      ended (lock file "
                          "absent)\n"
                          "  1  nvx0e  /mmc1/nvx0e  ro      1      unknown\n"
                          "  2  NVX0F  /mmc1/NVX0F  type 7  1      unknown\n"
                          "  3  NVX0G  /mmc1/NVX0G  ro      0      unknown\n"
                          "  problem: entry 0 (NVX0E) is read-write with a count other "
                          "than 1\n"
                          "  problem: entry 1 (nvx0e) has the label of entry 0\n"
                          "  problem: entry 2 (NVX0F) has an access type other than 0 "
                          "and 1\n"
                          "  problem: entry 3 (NVX0G) counts no grant\n"
                          "  problem: entry 5 lies beyond partCount but is not all "
                          "zero\n") +
                  kNoSemaphore +
                  "Lock files in /mmc1: none\n"
                  "What to do:\n"
                  "  - The read-write grant of \"NVX0E\" has lost its holder (its lock "
                  "file nvx0e.img.lck is absent). The holder record does not know the "
                  "grant (other code made it), so the library does not take it off by "
                  "itself: one ReleaseCompAccess of \"NVX0E\" from any program removes "
                  "it.\n"
                  "  - The table breaks its rules (the problems above): the library "
                  "never leaves it so, so another program or a damaged segment wrote "
                  "it. Stop every program that uses libtamblirox, then remove the "
                  "segment (ipcrm -M " +
                  table_key_text() +
                  ") and /dev/shm/sem.novraAccessSharedMemSempahore; the first program "
                  "to use the access control again creates both afresh.\n");

    // One more than the 10 entries the table has room for, so a reader that trusted partCount
    // would run past the array. Only the problem line is looked for, as the rest of the report is
    // covered above.
    table.partCount = 11;
    const InspectRun overfull = run_inspect({"grants"});
    EXPECT_NE(overfull.out.find("  problem: partCount is 11, beyond the table's 10 entries\n"),
              std::string::npos)
        << overfull.out;
    shmdt(segment);
}

TEST(InspectGrants, segment_too_small_for_the_table_cannot_be_read) {
    // The kernel hands out whole pages but reports the 100 bytes asked for. The command has to
    // compare that size with the table's 2884 before it reads anything.
    ASSERT_GE(shmget(table_key(), 100, IPC_CREAT | 0666), 0);
    const InspectRun run = run_inspect({"grants"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(unwrapped(run.out),
              std::string("Access table: cannot be read: the segment has 100 bytes, "
                          "fewer than the table's 2884\n") +
                  kNoSemaphore +
                  "Lock files in /mmc1: none\n"
                  "What to do:\n"
                  "  - The segment under the table's key " +
                  table_key_text() +
                  " is not the library's: find its creator with \"ipcs -m -p\"; the library's "
                  "programs cannot work beside it.\n");
}

TEST(InspectGrants, segment_that_cannot_be_read_for_lack_of_permission_says_who_may) {
    // Large enough for the table, so the size is not the obstacle: mode 0600 shuts out every user
    // but the owner, and already asking for the segment's size fails.
    ASSERT_GE(shmget(table_key(), 8192, IPC_CREAT | 0600), 0);
    // No value means that the command could not be started as that user, which says nothing about
    // the command; the test is then skipped, not failed.
    const std::optional<InspectRun> run = run_inspect_as(65534, {"grants"});
    if (!run) {
        GTEST_SKIP() << "this sandbox cannot run a command as another user";
    }
    EXPECT_EQ(run->status, 1);
    EXPECT_EQ(unwrapped(run->out),
              std::string("Access table: cannot be read: cannot read the segment's size: "
                          "Permission denied\n") +
                  kNoSemaphore +
                  "Lock files in /mmc1: none\n"
                  "What to do:\n"
                  "  - The table's segment is for root and the group \"novra\" (mode 0660): run "
                  "this as root or as a member of \"novra\".\n");
}

TEST(InspectGrants, missing_key_file_is_named_with_the_key_the_library_falls_back_to) {
    // Without the file, ftok fails and the library's processes share the
    // table under ftok's failure value.
    ASSERT_EQ(unlink("/usr/lib/libtamblirox.so.1"), 0);
    // Expected at the top of both reports. ftok needs the file to exist and returns -1 without it,
    // which is 0xffffffff as a 32-bit key.
    const std::string no_key =
        "Access table: no key: ftok(\"/usr/lib/libtamblirox.so.1\", 100) fails: No such file or "
        "directory\n"
        "  the library's programs, and this copy, use the key 0xffffffff instead\n";
    const std::string advice =
        "What to do:\n"
        "  - The table's System V key is ftok(\"/usr/lib/libtamblirox.so.1\", 100), so that file "
        "must exist: install the library at exactly that path (a library installed only under a "
        "multiarch directory such as /usr/lib/arm-linux-gnueabihf does not do; a symbolic link "
        "to it will), then restart the programs that use it. Until then every one of them uses "
        "the key 0xffffffff, which any other program whose ftok fails shares.\n";
    // Status 1 comes from the missing key file, not from the table: it stays 1 after the grant
    // below, when the table is found and shown.
    const InspectRun before = run_inspect({"grants"});
    EXPECT_EQ(before.status, 1);
    EXPECT_EQ(unwrapped(before.out),
              no_key + "Access table: absent (no process has attached the shared segment yet)\n" +
                  kNoSemaphore + "Lock files in /mmc1: none\n" + advice);

    // Made by the test process itself, so the report must name getpid() and own_name() as holder.
    // The grant is read-only and so adds no lock file to the list.
    ASSERT_TRUE(granted("NVX0A", 0));
    const InspectRun after = run_inspect({"grants"});
    EXPECT_EQ(after.status, 1);
    EXPECT_EQ(unwrapped(after.out), no_key +
                                        "Access table: 1 entry\n"
                                        "  #  LABEL  MOUNT POINT  ACCESS  COUNT  HOLDERS\n"
                                        "  0  NVX0A  /mmc1/NVX0A  ro      1      " +
                                        std::to_string(getpid()) + " (" + own_name() + ")\n" +
                                        kFreeSemaphore + "Lock files in /mmc1: none\n" + advice);
    // Looks up the key -1 without creating anything (size 0, no flags), which proves that the
    // library did put its table under the fallback key.
    EXPECT_GE(shmget(static_cast<key_t>(-1), 0, 0), 0);
}

TEST(InspectGrants, lock_files_are_probed_without_being_created_or_kept) {
    write_file("/mmc1/a.img.lck", "");
    write_file("/mmc1/b.img.lck", "");
    write_file("/mmc1/other.img", "");
    // Nothing stands before the suffix, so this file belongs to no label and must not be listed;
    // neither must other.img, which lacks the suffix.
    write_file("/mmc1/.img.lck", "");
    // Has a lock file's name but is a directory. It is listed as unknown instead of being left
    // out, and does not change the status from 0.
    ASSERT_EQ(mkdir("/mmc1/c.img.lck", 0755), 0);
    StateHolder holder([] {
        // The descriptor is left open on purpose: an flock lasts only while its open file does, so
        // closing it here would free the lock before the command looks.
        const int fd = open("/mmc1/b.img.lck", O_RDWR);
        return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    ASSERT_TRUE(holder.ready());
    const InspectRun run = run_inspect({"grants"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(
        run.out,
        std::string("Access table: absent (no process has attached the shared segment yet)\n") +
            kNoSemaphore +
            "Lock files in /mmc1:\n"
            "  FILE       STATE                         HOLDER\n"
            "  a.img.lck  free                          -\n"
            "  b.img.lck  locked                        " +
            std::to_string(holder.pid()) + " (" + holder.name() +
            ")\n"
            "  c.img.lck  unknown (not a regular file)  -\n");
    // The directory must hold exactly the five names made above, so a probe that created or
    // removed a file would show. The names are sorted because directory_iterator promises no
    // order.
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator("/mmc1")) {
        names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".img.lck", "a.img.lck", "b.img.lck", "c.img.lck",
                                               "other.img"}));
    // flock grants an exclusive lock on a read-only descriptor too. LOCK_NB makes a lock left by
    // the probe fail the test at once instead of hanging it.
    const int a = open("/mmc1/a.img.lck", O_RDONLY);
    EXPECT_EQ(flock(a, LOCK_EX | LOCK_NB), 0) << "the probe keeps no lock";
    close(a);
}

} // namespace
} // namespace tbx::test
