// The protocol instance database: registered instances in registration
// order from handleDatabase, guarded by handleDatabaseLock, with reference
// counts per instance and release per owner group (records that share a
// release function).
#pragma once

#include "tamblirox.h"

namespace tbx::registry {

enum class DatabaseOutcome {
    kDone,
    kEmpty,       // the database holds no record
    kNoMatch,     // no record of the GUID or instance
    kOutOfMemory, // nothing changed
    kLockFailed,  // a wait on handleDatabaseLock failed; nothing changed
};

// Every function takes and gives back handleDatabaseLock itself; the caller
// has checked that the registry is initialised. Each record keeps the
// library mapped whose code its release function or whose data its instance
// is, until the record is freed.
class InstanceDatabase {
  public:
    static DatabaseOutcome add(const GUID &guid, void *instance,
                               ProtocolReleaseFunction releaseFunction,
                               ProtocolInstanceRecord **record) noexcept;

    // A malloc'd array of copies (next null) of every record of guid, in
    // order, each record's refCount raised by one after it was copied.
    static DatabaseOutcome copy_records(const GUID &guid, uint32_t &count,
                                        ProtocolInstanceRecord *&copies) noexcept;

    // A malloc'd array of the instance pointers of every record of guid, in
    // order, each refCount raised by one; on any failure no count changes.
    static DatabaseOutcome hand_out(const GUID &guid, uint32_t &count, void **&instances) noexcept;

    // The per-instance operations act on the first record of the instance.
    static DatabaseOutcome increment_ref_count(void *instance) noexcept;
    static DatabaseOutcome ref_count(void *instance, uint32_t &count) noexcept;

    // Gives one reference back. When no record of the owner group is then
    // referenced, the group's release function runs with the lock free and
    // the group's unreferenced records are removed.
    static DatabaseOutcome release(void *instance) noexcept;

    // Removes the instance at once after its cleanup callback; when the rest
    // of its owner group is unreferenced, removes that too, callbacks first.
    static DatabaseOutcome destroy(void *instance) noexcept;

    static DatabaseOutcome set_cleanup_callback(void *instance,
                                                ProtocolCleanupCallback callback) noexcept;

    static DatabaseOutcome check_empty() noexcept; // kEmpty, kDone (not empty) or kLockFailed

    // Fork handlers: the thread that forks holds handleDatabaseLock across
    // the fork, unless it holds it already (in a cleanup callback).
    static void prepare_for_fork() noexcept;
    static void resume_after_fork() noexcept;
};

} // namespace tbx::registry
