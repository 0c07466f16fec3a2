// Passthrough commands: the five words of a command go to the CMD entry
// point of every library that the GUID map file names for a GUID.
#pragma once

#include "tamblirox.h"

namespace tbx::registry {

struct CommandWords {
    uint32_t arg1, arg2, arg3, arg4, arg5;
};

// The status of the last CMD entry point called, or a UEFI status of its
// own. Libraries that it loads stay loaded; INIT is never run.
uint32_t dispatch_command(const GUID &guid, const CommandWords &words) noexcept;

} // namespace tbx::registry
