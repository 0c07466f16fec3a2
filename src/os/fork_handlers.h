// The library's handlers of fork, in one place: the layer registers its own
// with the C library once, and they run the handlers of each part of the
// library in one fixed order, whatever order the parts asked in.
#pragma once

namespace tbx::os {

// One part's handlers; any of them may be null.
struct ForkHandlers {
    void (*prepare)() noexcept;   // in the forking thread, before the fork
    void (*in_parent)() noexcept; // in the parent, after it
    void (*in_child)() noexcept;  // in the child, after it
};

// The parts with handlers, in the order their prepare handlers run; the
// handlers in the parent and the child run the other way round, so that
// locks taken before a fork are given back in the reverse order. The
// registry's locks come first: they are held while a protocol library's
// entry point runs, which may call into every other part; the access
// table's attach mutex last, as nothing is called while it is held.
enum class ForkParty : unsigned { kRegistry, kSession, kAccessTable, kCount };

// Makes handlers (an object that lives as long as the process) party's
// from the next fork on; a party's later calls change nothing. False when
// the C library could not register the layer's handlers (errno says why;
// a later call tries again); nothing of the party then runs at a fork.
bool handle_forks(ForkParty party, const ForkHandlers &handlers) noexcept;

} // namespace tbx::os
