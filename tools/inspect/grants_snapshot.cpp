// The copy is made with terminating signals held back while the semaphore
// is held, so that an interrupted inspection can never leave the semaphore
// taken. The wait itself is bounded by the timeout and made in short
// slices with those signals blocked: one that arrives ends the wait, and
// the command ends by it before ever taking the semaphore.
#include "grants_snapshot.h"

#include "file_kind.h"
#include "os/clocks.h"
#include "os/files.h"
#include "os/semaphores.h"
#include "os/shared_memory.h"

#include "tamblirox.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace tbx::inspect {
namespace {

using Clock = std::chrono::steady_clock;

class ReadOnlyAttachment {
  public:
    ReadOnlyAttachment() = default;
    ~ReadOnlyAttachment() {
        if (address_ != nullptr) {
            (void)os::shmdt(address_);
        }
    }
    ReadOnlyAttachment(const ReadOnlyAttachment &) = delete;
    ReadOnlyAttachment &operator=(const ReadOnlyAttachment &) = delete;

    // Attaches the existing segment, filling copy's state and error when
    // there is none or it cannot be used.
    bool attach(SegmentCopy &copy) {
        // When ftok fails the library goes on with its failure value as the
        // key, and so does the copy.
        const key_t key = os::ftok(kTableKeyPath, kTableProjectId);
        copy.key = key;
        if (key == -1) {
            copy.key_error = std::strerror(errno);
        }
        const int id = os::shmget(key, 0, 0);
        if (id == -1) {
            if (errno == ENOENT) {
                copy.state = SegmentCopy::State::kAbsent;
                return false;
            }
            return fail(copy, std::string("cannot look the segment up: ") + std::strerror(errno));
        }
        struct shmid_ds info {};
        if (os::shmctl(id, IPC_STAT, &info) == -1) {
            return fail(copy,
                        std::string("cannot read the segment's size: ") + std::strerror(errno));
        }
        if (info.shm_segsz < sizeof(AccessControlSharedMem)) {
            return fail(copy, "the segment has " + std::to_string(info.shm_segsz) +
                                  " bytes, fewer than the table's " +
                                  std::to_string(sizeof(AccessControlSharedMem)));
        }
        void *address = os::shmat(id, nullptr, SHM_RDONLY);
        if (address == reinterpret_cast<void *>(-1)) {
            return fail(copy, std::string("cannot attach the segment: ") + std::strerror(errno));
        }
        address_ = address;
        // Room for the copy is made now: nothing allocates while the
        // semaphore is held.
        copy.bytes.resize(std::min<std::size_t>(info.shm_segsz, kSegmentSize));
        return true;
    }

    void copy_into(SegmentCopy &copy) const {
        std::memcpy(copy.bytes.data(), address_, copy.bytes.size());
        copy.state = SegmentCopy::State::kCopied;
    }

  private:
    static bool fail(SegmentCopy &copy, std::string error) {
        copy.state = SegmentCopy::State::kUnreadable;
        copy.error = std::move(error);
        return false;
    }

    void *address_ = nullptr;
};

// What is at the semaphore's file when it is no semaphore, else empty. A
// file shorter than a semaphore would end this command at its first wait.
std::string not_a_semaphore(const struct stat &info) {
    if (!S_ISREG(info.st_mode)) {
        return file_kind(info.st_mode);
    }
    return info.st_size < static_cast<off_t>(sizeof(sem_t))
               ? "a file of " + std::to_string(info.st_size) + " bytes"
               : std::string();
}

bool file_status(struct stat &info) {
    return os::fstatat(AT_FDCWD, kSemaphoreFile, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

class OpenedSemaphore {
  public:
    // The file is looked at before and after the open; the semaphore is
    // used only when both times it is the same regular file, large enough.
    explicit OpenedSemaphore(SemaphoreState &state) {
        struct stat before {};
        if (!file_status(before)) {
            set_unopenable(state, errno);
            return;
        }
        if (const std::string what = not_a_semaphore(before); !what.empty()) {
            state.state = SemaphoreState::State::kNotSemaphore;
            state.error = what;
            return;
        }
        semaphore_ = os::open_named_semaphore(kSemaphoreName, 0);
        if (semaphore_ == SEM_FAILED) {
            set_unopenable(state, errno);
            return;
        }
        struct stat after {};
        if (!file_status(after) || after.st_dev != before.st_dev || after.st_ino != before.st_ino ||
            !not_a_semaphore(after).empty()) {
            (void)os::close_named_semaphore(semaphore_);
            semaphore_ = SEM_FAILED;
            state.state = SemaphoreState::State::kNotSemaphore;
            state.error = "a file replaced while it was opened";
        }
    }
    ~OpenedSemaphore() {
        if (semaphore_ != SEM_FAILED) {
            (void)os::close_named_semaphore(semaphore_);
        }
    }
    OpenedSemaphore(const OpenedSemaphore &) = delete;
    OpenedSemaphore &operator=(const OpenedSemaphore &) = delete;

    [[nodiscard]] sem_t *get() const { return semaphore_ != SEM_FAILED ? semaphore_ : nullptr; }

  private:
    static void set_unopenable(SemaphoreState &state, int error) {
        if (error == ENOENT) {
            state.state = SemaphoreState::State::kAbsent;
        } else {
            state.state = SemaphoreState::State::kUnopenable;
            state.error = std::strerror(error);
        }
    }

    sem_t *semaphore_ = SEM_FAILED;
};

// The signals that end or stop a process from the terminal or a supervisor.
sigset_t termination_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE}) {
        sigaddset(&signals, signal);
    }
    return signals;
}

// Whether one of them has arrived and waits, blocked.
bool termination_pending() {
    sigset_t pending;
    sigpending(&pending);
    const sigset_t signals = termination_signals();
    for (int signal = 1; signal < NSIG; ++signal) {
        if (sigismember(&signals, signal) == 1 && sigismember(&pending, signal) == 1) {
            return true;
        }
    }
    return false;
}

// Blocks the termination signals for as long as it lives; when it ends,
// one that arrived meanwhile takes effect.
class TerminationSignalsBlocked {
  public:
    TerminationSignalsBlocked() {
        const sigset_t blocked = termination_signals();
        pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
    }
    ~TerminationSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    TerminationSignalsBlocked(const TerminationSignalsBlocked &) = delete;
    TerminationSignalsBlocked &operator=(const TerminationSignalsBlocked &) = delete;

  private:
    sigset_t previous_;
};

// How long one slice of the wait lasts at most: the longest a termination
// signal waits for the command to notice it.
constexpr std::chrono::milliseconds kWaitSlice{50};

// Takes the semaphore within timeout, with the termination signals blocked;
// true when it is held. A termination signal that arrives ends the wait.
bool take(sem_t *semaphore, std::chrono::milliseconds timeout, SemaphoreState &state) {
    os::Wait result = os::try_semaphore(semaphore);
    if (result == os::Wait::kTaken) {
        state.state = SemaphoreState::State::kFree;
        return true;
    }
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + timeout;
    for (Clock::time_point now = start;
         result == os::Wait::kNotTaken && now < deadline && !termination_pending();
         now = Clock::now()) {
        const timespec slice_end =
            os::deadline_after(std::min<Clock::duration>(deadline - now, kWaitSlice));
        result = os::wait_semaphore(semaphore, &slice_end);
    }
    const int error = errno;
    state.waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (result == os::Wait::kTaken) {
        state.state = SemaphoreState::State::kWaited;
        return true;
    }
    if (result == os::Wait::kNotTaken) {
        state.state = SemaphoreState::State::kHeld;
    } else {
        state.state = SemaphoreState::State::kFailed;
        state.error = std::strerror(error);
    }
    return false;
}

} // namespace

GrantsSnapshot take_grants_snapshot(std::chrono::milliseconds timeout) {
    GrantsSnapshot snapshot;
    ReadOnlyAttachment segment;
    const bool attached = segment.attach(snapshot.segment);
    const OpenedSemaphore semaphore(snapshot.semaphore);
    if (semaphore.get() == nullptr) {
        if (attached) {
            segment.copy_into(snapshot.segment);
        }
        return snapshot;
    }
    const TerminationSignalsBlocked signals_blocked;
    const bool held = take(semaphore.get(), timeout, snapshot.semaphore);
    if (attached) {
        segment.copy_into(snapshot.segment);
    }
    if (held) {
        (void)os::post_semaphore(semaphore.get());
    }
    return snapshot;
}

} // namespace tbx::inspect
