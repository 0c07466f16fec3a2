// The protocol instance database: registered instances in registration
// order from handleDatabase, guarded by handleDatabaseLock, with reference
// counts per instance and release per owner group (records that share a
// release function), and the loads whose instances are not handed out yet.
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

// The load of a protocol in progress in this thread: the span from just
// before its INIT or REFRESH entry point runs until the lookup is done with
// it, having handed its instances out or, after a failure, unloaded what it
// had to. Instances that this thread registers meanwhile belong to the load
// and are handed out only in this thread until the load ends; then they are
// everyone's. Loads in one thread nest (an entry point that looks another
// protocol up). Instances that other threads register are not held back.
class LoadScope {
  public:
    LoadScope() noexcept;
    ~LoadScope();
    LoadScope(const LoadScope &) = delete;
    LoadScope &operator=(const LoadScope &) = delete;

    // Whether load is in progress in this thread.
    static bool in_this_thread(const LoadScope *load) noexcept;

  private:
    friend class InstanceDatabase;
    LoadScope *outer_; // the load this one runs inside, in this thread
    bool holds_ =
        false; // whether an instance was registered under it; guarded by handleDatabaseLock
};

// Every function takes and gives back handleDatabaseLock itself; the caller
// has checked that the registry is initialised. The hand-outs leave out the
// instances of another thread's load in progress.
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

  private:
    friend class LoadScope;
    // Makes the instances registered under load everyone's.
    static void publish(const LoadScope &load) noexcept;
};

} // namespace tbx::registry
