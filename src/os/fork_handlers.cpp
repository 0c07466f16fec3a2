// The one registration of fork handlers with the C library, and the order
// in which it runs the parts' handlers.
#include "os/fork_handlers.h"

#include "os/calls.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>

namespace tbx::os {
namespace {

constexpr std::size_t kParties = static_cast<std::size_t>(ForkParty::kCount);

std::atomic<const ForkHandlers *> g_parties[kParties];
std::mutex g_registering;
bool g_registered = false; // guarded by g_registering

using Member = void (*ForkHandlers::*)() noexcept;

void run_forwards(Member member) noexcept {
    for (const std::atomic<const ForkHandlers *> &party : g_parties) {
        const ForkHandlers *handlers = party.load(std::memory_order_acquire);
        if (handlers != nullptr && handlers->*member != nullptr) {
            (handlers->*member)();
        }
    }
}

void run_backwards(Member member) noexcept {
    for (std::size_t i = kParties; i-- > 0;) {
        const ForkHandlers *handlers = g_parties[i].load(std::memory_order_acquire);
        if (handlers != nullptr && handlers->*member != nullptr) {
            (handlers->*member)();
        }
    }
}

void prepare() {
    run_forwards(&ForkHandlers::prepare);
}
void in_parent() {
    run_backwards(&ForkHandlers::in_parent);
}
void in_child() {
    run_backwards(&ForkHandlers::in_child);
}

} // namespace

bool handle_forks(ForkParty party, const ForkHandlers &handlers) noexcept {
    {
        const std::lock_guard<std::mutex> registering(g_registering);
        if (!g_registered) {
            const int error = g_calls.pthread_atfork(prepare, in_parent, in_child);
            if (error != 0) {
                errno = error;
                return false;
            }
            g_registered = true;
        }
    }
    const ForkHandlers *none = nullptr;
    (void)g_parties[static_cast<std::size_t>(party)].compare_exchange_strong(
        none, &handlers, std::memory_order_acq_rel);
    return true;
}

} // namespace tbx::os
