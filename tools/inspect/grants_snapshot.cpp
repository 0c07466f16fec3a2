// The copy is made with terminating signals blocked while the semaphore is
// waited for and held, so that an interrupted inspection can never leave the
// semaphore taken; the wait itself is bounded by the timeout.
#include "grants_snapshot.h"

#include "tamblirox.h"

#include <fcntl.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>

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
            shmdt(address_);
        }
    }
    ReadOnlyAttachment(const ReadOnlyAttachment &) = delete;
    ReadOnlyAttachment &operator=(const ReadOnlyAttachment &) = delete;

    // Attaches the existing segment, filling copy's state and error when
    // there is none or it cannot be used.
    bool attach(SegmentCopy &copy) {
        // When ftok fails the library goes on with its failure value as the
        // key, and so does the copy.
        const key_t key = ftok(kTableKeyPath, kTableProjectId);
        copy.key = key;
        if (key == -1) {
            copy.key_error = std::strerror(errno);
        }
        const int id = shmget(key, 0, 0);
        if (id == -1) {
            if (errno == ENOENT) {
                copy.state = SegmentCopy::State::kAbsent;
                return false;
            }
            return fail(copy, std::string("cannot look the segment up: ") + std::strerror(errno));
        }
        struct shmid_ds info {};
        if (shmctl(id, IPC_STAT, &info) == -1) {
            return fail(copy,
                        std::string("cannot read the segment's size: ") + std::strerror(errno));
        }
        if (info.shm_segsz < sizeof(AccessControlSharedMem)) {
            return fail(copy, "the segment has " + std::to_string(info.shm_segsz) +
                                  " bytes, fewer than the table's " +
                                  std::to_string(sizeof(AccessControlSharedMem)));
        }
        void *address = shmat(id, nullptr, SHM_RDONLY);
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

class OpenedSemaphore {
  public:
    explicit OpenedSemaphore(SemaphoreState &state) : semaphore_(sem_open(kSemaphoreName, 0)) {
        if (semaphore_ == SEM_FAILED && errno == ENOENT) {
            state.state = SemaphoreState::State::kAbsent;
        } else if (semaphore_ == SEM_FAILED) {
            state.state = SemaphoreState::State::kUnopenable;
            state.error = std::strerror(errno);
        }
    }
    ~OpenedSemaphore() {
        if (semaphore_ != SEM_FAILED) {
            sem_close(semaphore_);
        }
    }
    OpenedSemaphore(const OpenedSemaphore &) = delete;
    OpenedSemaphore &operator=(const OpenedSemaphore &) = delete;

    [[nodiscard]] sem_t *get() const { return semaphore_ != SEM_FAILED ? semaphore_ : nullptr; }

  private:
    sem_t *semaphore_;
};

// Blocks the signals that end a process from the terminal or a supervisor
// for as long as it lives.
class TerminationSignalsBlocked {
  public:
    TerminationSignalsBlocked() {
        sigset_t blocked;
        sigemptyset(&blocked);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGPIPE}) {
            sigaddset(&blocked, signal);
        }
        pthread_sigmask(SIG_BLOCK, &blocked, &previous_);
    }
    ~TerminationSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    TerminationSignalsBlocked(const TerminationSignalsBlocked &) = delete;
    TerminationSignalsBlocked &operator=(const TerminationSignalsBlocked &) = delete;

  private:
    sigset_t previous_;
};

// Takes the semaphore within timeout; true when it is held.
bool take(sem_t *semaphore, std::chrono::milliseconds timeout, SemaphoreState &state) {
    if (sem_trywait(semaphore) == 0) {
        state.state = SemaphoreState::State::kFree;
        return true;
    }
    const Clock::time_point start = Clock::now();
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto total_ns = static_cast<long long>(deadline.tv_nsec) +
                          std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count();
    deadline.tv_sec += static_cast<time_t>(total_ns / 1000000000);
    deadline.tv_nsec = static_cast<long>(total_ns % 1000000000);
    int result = 0;
    do {
        result = sem_clockwait(semaphore, CLOCK_MONOTONIC, &deadline);
    } while (result != 0 && errno == EINTR);
    state.waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (result == 0) {
        state.state = SemaphoreState::State::kWaited;
        return true;
    }
    if (errno == ETIMEDOUT) {
        state.state = SemaphoreState::State::kHeld;
    } else {
        state.state = SemaphoreState::State::kFailed;
        state.error = std::strerror(errno);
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
        sem_post(semaphore.get());
    }
    return snapshot;
}

} // namespace tbx::inspect
