// The gates of the GUIDs being loaded right now; a gate lives while some
// thread holds it or waits for it. A thread that waits for a gate says so,
// which makes each chain "the gate is held by a thread that waits for a
// gate held by ..." readable under one mutex: a thread about to wait
// follows the chain and does not wait when it leads back to itself. Since
// every wait is checked when it begins, no ring of waits ever forms.
#include "load_gate.h"

#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>

namespace tbx::registry {

// What other threads read of a thread that loads: the gate it waits for.
struct Loader {
    const GuidGate *waiting_for = nullptr;
};

struct GuidGate {
    explicit GuidGate(const GUID &key) : guid(key) {}
    const GUID guid;
    const Loader *holder = nullptr; // the thread in the gate, if any
    int users = 0;                  // threads holding or waiting
    std::condition_variable freed;
};

namespace {

// Guards every gate and every thread's Loader.
std::mutex g_gates_mutex;
std::list<GuidGate> g_gates; // a list keeps each gate at its address
thread_local Loader t_loader;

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

} // namespace

LoadGate::LoadGate(const GUID &guid) {
    std::unique_lock lock(g_gates_mutex);
    auto found = g_gates.begin();
    while (found != g_gates.end() && std::memcmp(&found->guid, &guid, sizeof guid) != 0) {
        ++found;
    }
    gate_ = found != g_gates.end() ? &*found : &g_gates.emplace_back(guid);
    if (gate_->holder == &t_loader) {
        entry_ = Entry::kLoadingHere;
        return;
    }
    if (chain_leads_here(*gate_)) {
        entry_ = Entry::kWouldDeadlock;
        return;
    }
    ++gate_->users;
    t_loader.waiting_for = gate_;
    gate_->freed.wait(lock, [this] { return gate_->holder == nullptr; });
    t_loader.waiting_for = nullptr;
    gate_->holder = &t_loader;
    entry_ = Entry::kEntered;
}

LoadGate::~LoadGate() {
    if (entry_ != Entry::kEntered) {
        return;
    }
    std::lock_guard lock(g_gates_mutex);
    gate_->holder = nullptr;
    if (--gate_->users == 0) {
        g_gates.remove_if([this](const GuidGate &gate) { return &gate == gate_; });
    } else {
        gate_->freed.notify_one();
    }
}

} // namespace tbx::registry
