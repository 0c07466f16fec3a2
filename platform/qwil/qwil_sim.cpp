// The control functions of the stand-in (qwil_sim.h): scripting the
// simulated service and reading back what it was asked.
#include "qwil_sim.h"
#include "service.h"

#include <algorithm>
#include <cstring>

using qwil_sim::Service;

namespace {

// C callers can pass any number as the enum, so the control functions check it here before using
// it to pick a call's state. QWIL_SIM_CALL_KINDS is the exclusive upper bound.
bool known_call(qwil_sim_call call) {
    return call >= 0 && call < QWIL_SIM_CALL_KINDS;
}

// Runs body with the service held; the control side never throws either.
template <typename Body> auto with_service(Body body) noexcept {
    // The mutex is not recursive, so body must not call another control function or a QWIL_* call,
    // which would lock it again. Because of noexcept, an exception from body ends the process
    // through std::terminate instead of reaching a C caller.
    Service &service = Service::instance();
    std::lock_guard lock(service.mutex);
    return body(service);
}

} // namespace

#pragma GCC visibility push(default)

extern "C" void qwil_sim_reset(void) {
    with_service([](Service &service) { service.reset(); });
}

extern "C" void qwil_sim_fail_calls(qwil_sim_call call, uint32_t first, uint32_t count,
                                    int32_t result) {
    // An unknown call is ignored without a sign to the caller.
    if (known_call(call)) {
        with_service([&](Service &service) { service.script_failure(call, first, count, result); });
    }
}

extern "C" void qwil_sim_hold_calls(qwil_sim_call call) {
    if (known_call(call)) {
        with_service([&](Service &service) { service.hold(call, true); });
    }
}

extern "C" void qwil_sim_let_go_calls(qwil_sim_call call) {
    if (known_call(call)) {
        with_service([&](Service &service) { service.hold(call, false); });
    }
}

extern "C" void qwil_sim_fork_in_calls(qwil_sim_call call, uint32_t count) {
    if (known_call(call)) {
        with_service([&](Service &service) { service.script_forks(call, count); });
    }
}

extern "C" uint32_t qwil_sim_forked_children(void) {
    return with_service([](Service &service) { return service.forked_children(); });
}

extern "C" int qwil_sim_last_call(qwil_sim_call call, qwil_sim_record *out) {
    if (!known_call(call) || out == nullptr) {
        return -1;
    }
    // Copies the record under the lock, so the caller gets a snapshot that later calls cannot
    // change.
    with_service([&](Service &service) { *out = service.call_state(call).last; });
    return 0;
}

extern "C" uint32_t qwil_sim_call_count(qwil_sim_call call) {
    if (!known_call(call)) {
        return 0;
    }
    return with_service([&](Service &service) { return service.call_state(call).count; });
}

extern "C" int qwil_sim_wait_for_calls(qwil_sim_call call, uint32_t count, uint32_t timeout_ms) {
    if (!known_call(call)) {
        // The same answer as a timeout, but given at once.
        return 0;
    }
    Service &service = Service::instance();
    // Takes the lock itself rather than through with_service, because the wait has to release the
    // mutex for the awaited calls to get in.
    std::unique_lock lock(service.mutex);
    // Fixed once, so wake-ups by other kinds of call do not extend the timeout.
    const auto deadline = qwil_sim::Clock::now() + std::chrono::milliseconds(timeout_ms);
    // The count is a total, not a number of new calls: after 3 calls, waiting for one more means
    // asking for 4. The condition is tested before sleeping, so a count already reached returns 1
    // immediately. Since a call holds the lock from counting to its end, a counted call has also
    // finished its work.
    return service.called.wait_until(lock, deadline,
                                     [&] { return service.call_state(call).count >= count; })
               ? 1
               : 0;
}

extern "C" size_t qwil_sim_watchdog_resets(uint64_t *times_ns, uint16_t *handles, size_t max) {
    // Either array may be null to skip it. The result is the full number of resets, not the number
    // copied: with 5 resets and max 3, three entries are written and 5 is returned. A max of 0
    // just asks for the size.
    return with_service([&](Service &service) {
        const auto &resets = service.watchdog_resets();
        for (size_t i = 0; i < std::min(max, resets.size()); ++i) {
            if (times_ns != nullptr) {
                times_ns[i] = resets[i].time_ns;
            }
            if (handles != nullptr) {
                handles[i] = resets[i].handle;
            }
        }
        return resets.size();
    });
}

extern "C" uint32_t qwil_sim_open_sessions(void) {
    return with_service([](Service &service) { return service.open_sessions(); });
}

extern "C" int qwil_sim_session_is_open(uint16_t handle) {
    return with_service([&](Service &service) { return service.alive(handle) ? 1 : 0; });
}

extern "C" void qwil_sim_expire_sessions(void) {
    with_service([](Service &service) { service.expire_sessions(); });
}

// Any value but 0 makes QWIL_BeginSession refuse, unless a scripted result answers first.
extern "C" void qwil_sim_set_access_state(uint8_t state) {
    with_service([&](Service &service) { service.access_state = state; });
}

// Writes the same field that QWIL_SystemPowerState sets with command 1, so whichever came last is
// what both sides read.
extern "C" void qwil_sim_set_power_state(uint32_t state) {
    with_service([&](Service &service) { service.power_state = state; });
}

extern "C" uint32_t qwil_sim_power_state(void) {
    return with_service([](Service &service) { return service.power_state; });
}

extern "C" void qwil_sim_set_sync_time(uint32_t seconds) {
    with_service([&](Service &service) { service.sync_time = seconds; });
}

extern "C" void qwil_sim_set_ipmi_reply(const uint8_t *bytes, uint32_t length) {
    // Caps the reply at 64 bytes, so a length of 100 keeps the first 64. For null the length
    // becomes 0, which makes the range below empty and clears the reply.
    length = bytes != nullptr ? std::min<uint32_t>(length, 64) : 0;
    with_service([&](Service &service) { service.ipmi_reply.assign(bytes, bytes + length); });
}

extern "C" void qwil_sim_clear_partitions(void) {
    with_service([](Service &service) { service.partitions().clear(); });
}

extern "C" int qwil_sim_add_partition(uint8_t bitmap, uint8_t bit, const char *label, uint16_t size,
                                      uint8_t attribute) {
    return with_service([&](Service &service) {
        return service.add_partition(bitmap, bit, label, size, attribute) ? 0 : -1;
    });
}

extern "C" int qwil_sim_load_partitions(const char *path) {
    if (path == nullptr) {
        return -1;
    }
    return with_service([&](Service &service) { return service.load_partitions(path) ? 0 : -1; });
}

extern "C" uint32_t qwil_sim_mount_count(void) {
    return with_service(
        [](Service &service) { return static_cast<uint32_t>(service.mounts().size()); });
}

extern "C" void qwil_sim_add_mounted_entry(const char *label, const char *mount_point) {
    if (label == nullptr || mount_point == nullptr) {
        return;
    }
    // Goes straight into the mount list, with no check for a matching partition or an entry
    // already there. The key is built just as qwil_sim_mount_point builds its own.
    qwil_sim::Mount entry{{}, {}, qwil_sim::lower_label(label, 16), {}, 1, false};
    std::memcpy(entry.label, label, strnlen(label, sizeof entry.label));
    std::memcpy(entry.mount_point, mount_point, strnlen(mount_point, sizeof entry.mount_point));
    with_service([&](Service &service) { service.mounts().push_back(entry); });
}

extern "C" void qwil_sim_mount_point(const char *label, char out[64]) {
    // Cleared first, so a null or unmounted label yields an empty string. Copying at most 63 bytes
    // below keeps the last byte 0 as terminator.
    std::memset(out, 0, 64);
    if (label == nullptr) {
        return;
    }
    const std::string key = qwil_sim::lower_label(label, 16);
    with_service([&](Service &service) {
        if (const qwil_sim::Mount *mount = service.find_mount(key); mount != nullptr) {
            std::memcpy(out, mount->mount_point, strnlen(mount->mount_point, 63));
        }
    });
}

#pragma GCC visibility pop
