// The gates of the GUIDs being loaded right now; a gate lives while some
// thread holds it or waits for it.
#include "load_gate.h"

#include <cstring>
#include <list>
#include <mutex>

namespace tbx::registry {

struct GuidGate {
    explicit GuidGate(const GUID &key) : guid(key) {}
    const GUID guid;
    std::recursive_mutex mutex;
    int users = 0; // threads holding or waiting; guarded by g_gates_mutex
};

namespace {

std::mutex g_gates_mutex;
std::list<GuidGate> g_gates; // a list keeps each gate at its address

} // namespace

LoadGate::LoadGate(const GUID &guid) {
    {
        std::lock_guard lock(g_gates_mutex);
        auto found = g_gates.begin();
        while (found != g_gates.end() && std::memcmp(&found->guid, &guid, sizeof guid) != 0) {
            ++found;
        }
        gate_ = found != g_gates.end() ? &*found : &g_gates.emplace_back(guid);
        ++gate_->users;
    }
    gate_->mutex.lock();
}

LoadGate::~LoadGate() {
    gate_->mutex.unlock();
    std::lock_guard lock(g_gates_mutex);
    if (--gate_->users == 0) {
        g_gates.remove_if([this](const GuidGate &gate) { return &gate == gate_; });
    }
}

} // namespace tbx::registry
