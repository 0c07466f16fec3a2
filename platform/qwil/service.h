// The simulated storage service behind the stand-in libqwil.so.1: its
// sessions and watchdogs, partitions, mounts, IPMI, power state and sync
// time, and the record of every call. One instance per process; every
// member is used with the mutex held.
#pragma once

#include "qwil_sim.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qwil_sim {

using Clock = std::chrono::steady_clock;

struct Partition {
    uint8_t bitmap; // 0 or 1
    uint8_t bit;    // 0..15
    char label[6];  // not terminated when all six are used
    uint16_t size;  // units of 32768 bytes
    uint8_t attribute;
};

struct Session {
    Clock::time_point last_reset;
    Clock::duration timeout;
};

// One entry of the mounted list. A real mount has its partition's content
// moved to mount_point; an entry added by a test has nothing behind it.
struct Mount {
    char label[16];
    char mount_point[64];
    std::string key;   // the lower-case label it was mounted under
    std::string store; // where the content goes back to (real mounts)
    unsigned users;
    bool real;
};

struct WatchdogReset {
    uint64_t time_ns;
    uint16_t handle;
};

struct CallState {
    uint32_t count = 0;
    uint32_t fail_from = 0; // call numbers [fail_from, fail_to) fail
    uint32_t fail_to = 0;
    int32_t fail_result = 0;
    qwil_sim_record last{};
    bool held = false;
    uint32_t forks_left = 0; // calls still to fork inside
};

class Service {
  public:
    // The process's service, set up from the environment on first use.
    static Service &instance();

    std::mutex mutex;
    std::condition_variable called; // notified after every call
    std::condition_variable let_go; // notified when a held kind is let go

    // A child made by fork gets fresh locks: the parent's may be held or
    // waited on by threads it does not have.
    void renew_in_child();

    // Counts a call; the scripted result when this call is to fail.
    std::optional<int32_t> count_call(qwil_sim_call call);
    qwil_sim_record &record(qwil_sim_call call) { return calls_[call].last; }
    const CallState &call_state(qwil_sim_call call) const { return calls_[call]; }
    void script_failure(qwil_sim_call call, uint32_t first, uint32_t count, int32_t result);
    void hold(qwil_sim_call call, bool held);
    void script_forks(qwil_sim_call call, uint32_t count) { calls_[call].forks_left = count; }
    // What a counted call does before its answer: waits while its kind is
    // held, and forks when scripted to (lock released meanwhile).
    void before_answer(qwil_sim_call call, std::unique_lock<std::mutex> &lock);
    uint32_t forked_children() const { return forked_children_; }

    void reset();

    // Sessions. alive() forgets a session whose watchdog ran out.
    uint16_t begin_session(Clock::duration timeout);
    bool alive(uint16_t handle);
    void end_session(uint16_t handle) { sessions_.erase(handle); }
    // Every reset asked for is recorded; refresh_watchdog() then restarts
    // the watchdog of a live session.
    void note_watchdog_reset(uint16_t handle);
    bool refresh_watchdog(uint16_t handle);
    uint32_t open_sessions() const { return static_cast<uint32_t>(sessions_.size()); }
    void expire_sessions() { sessions_.clear(); }
    const std::vector<WatchdogReset> &watchdog_resets() const { return resets_; }

    // Partitions.
    std::vector<Partition> &partitions() { return partitions_; }
    const Partition *find_partition(uint8_t bitmap, uint8_t bit) const;
    bool add_partition(uint8_t bitmap, uint8_t bit, const char *label, uint16_t size,
                       uint8_t attribute);
    bool load_partitions(const char *path);

    // Mounts. mount() gives a new malloc'd path or null.
    char *mount(const char *label);
    int32_t unmount(const char *label);
    std::vector<Mount> &mounts() { return mounts_; }
    Mount *find_mount(const std::string &key);

    uint8_t access_state = 0;
    uint32_t power_state = 0;
    uint32_t sync_time = 0;
    std::vector<uint8_t> ipmi_reply;

  private:
    Service();

    std::array<CallState, QWIL_SIM_CALL_KINDS> calls_{};
    std::map<uint16_t, Session> sessions_;
    uint16_t next_handle_ = 0x0A01;
    uint32_t forked_children_ = 0;
    std::vector<WatchdogReset> resets_;
    std::vector<Partition> partitions_;
    std::vector<Mount> mounts_;
    std::string root_;
};

// Lower-case copy of at most max bytes of text.
std::string lower_label(const char *text, size_t max);

} // namespace qwil_sim
