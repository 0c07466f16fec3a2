// The gates of the GUIDs being loaded right now; a gate lives while some
// thread holds it or waits for it. A thread that waits for a gate says so,
// which makes each chain "the gate is held by a thread that waits for a
// gate held by ..." readable under one mutex: a thread about to wait
// follows the chain and does not wait when it leads back to itself. Since
// every wait is checked when it begins, no ring of waits ever forms.
#include "load_gate.h"

#include "library_table.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace tbx::registry {
namespace {

// What other threads read of a thread that loads: the gate it waits for.
struct Loader;

struct GuidGate {
    explicit GuidGate(const GUID &key) : guid(key) {}
    const GUID guid;
    const Loader *holder = nullptr; // the thread in the gate, if any
    int users = 0;                  // threads holding or waiting
    std::condition_variable freed;
    GuidGate *next_abandoned = nullptr;
};

struct Loader {
    const GuidGate *waiting_for = nullptr;
};

// Guards every gate and every thread's Loader.
std::mutex g_gates_mutex;
std::vector<std::unique_ptr<GuidGate>> g_gates;
// Gates a child made by fork dropped: their condition variables may count
// waiters that do not exist there, so they are neither used nor destroyed.
GuidGate *g_abandoned = nullptr;
thread_local Loader t_loader;
// Registrations so far; written under g_gates_mutex.
std::atomic<uint32_t> g_registrations{0};

// The gate of guid, or null. The caller holds g_gates_mutex.
GuidGate *gate_of(const GUID &guid) noexcept {
    for (const std::unique_ptr<GuidGate> &gate : g_gates) {
        if (std::memcmp(&gate->guid, &guid, sizeof guid) == 0) {
            return gate.get();
        }
    }
    return nullptr;
}

// Whether the thread holding gate waits, at once or through other holders,
// for a gate that this thread holds.
bool chain_leads_here(const GuidGate &gate) noexcept {
    for (const Loader *holder = gate.holder; holder != nullptr;) {
        if (holder == &t_loader) {
            return true;
        }
        if (holder->waiting_for == nullptr) {
            return false;
        }
        holder = holder->waiting_for->holder;
    }
    return false;
}

// Forgets a gate that nobody holds or waits for. The caller holds
// g_gates_mutex.
void leave(GuidGate &gate) noexcept {
    if (--gate.users == 0) {
        std::erase_if(g_gates, [&gate](const std::unique_ptr<GuidGate> &candidate) {
            return candidate.get() == &gate;
        });
    }
}

} // namespace

uint32_t LoadGate::registrations() noexcept {
    return g_registrations.load(std::memory_order_acquire);
}

LoadGate::LoadGate(const GUID &guid, uint32_t seen) : guid_(guid) {
    std::unique_lock lock(g_gates_mutex);
    GuidGate *found = gate_of(guid);
    GuidGate &gate =
        found != nullptr ? *found : *g_gates.emplace_back(std::make_unique<GuidGate>(guid));
    if (gate.holder == &t_loader) {
        entry_ = Entry::kLoadingHere;
        return;
    }
    // A CLEAN holds libDatabaseLock, which a load that fails needs.
    if ((gate.holder != nullptr && cleaning_in_this_thread()) || chain_leads_here(gate)) {
        entry_ = Entry::kWouldDeadlock; // the gate is held: someone else uses it
        return;
    }
    ++gate.users;
    t_loader.waiting_for = &gate;
    gate.freed.wait(lock, [&] {
        return gate.holder == nullptr || g_registrations.load(std::memory_order_relaxed) != seen;
    });
    t_loader.waiting_for = nullptr;
    if (gate.holder == nullptr) {
        gate.holder = &t_loader;
        entry_ = Entry::kEntered;
        return;
    }
    entry_ = Entry::kRegistered;
    leave(gate);
}

LoadGate::~LoadGate() {
    if (entry_ != Entry::kEntered) {
        return;
    }
    std::lock_guard lock(g_gates_mutex);
    GuidGate *found = gate_of(guid_);
    if (found == nullptr || found->holder != &t_loader) {
        return; // dropped by a fork made meanwhile
    }
    found->holder = nullptr;
    found->freed.notify_one();
    leave(*found);
}

void LoadGate::registered(const GUID &guid) noexcept {
    std::lock_guard lock(g_gates_mutex);
    g_registrations.fetch_add(1, std::memory_order_release);
    if (GuidGate *found = gate_of(guid)) {
        found->freed.notify_all();
    }
}

void LoadGate::prepare_for_fork() noexcept {
    g_gates_mutex.lock();
}

void LoadGate::resume_in_parent() noexcept {
    g_gates_mutex.unlock();
}

int LoadGate::resume_in_child() noexcept {
    g_gates_mutex.unlock();
    // Only this thread exists here: what it holds it holds alone, afresh,
    // in the place of the gate it had.
    int dropped = 0;
    for (std::unique_ptr<GuidGate> &gate : g_gates) {
        GuidGate *old = gate.release();
        if (old->holder == &t_loader) {
            // Without memory the gate goes; its holder's end finds none.
            gate.reset(new (std::nothrow) GuidGate(old->guid));
            if (gate != nullptr) {
                gate->holder = &t_loader;
                gate->users = 1;
            }
        } else if (old->holder != nullptr) {
            ++dropped;
        }
        old->next_abandoned = std::exchange(g_abandoned, old);
    }
    std::erase(g_gates, nullptr);
    return dropped;
}

} // namespace tbx::registry
