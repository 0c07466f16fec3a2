// Looking a protocol up by GUID: from the instance database when it is
// registered, otherwise by loading the library that the GUID map file names
// and running its INIT entry point; or refreshing a registered protocol.
#pragma once

#include "tamblirox.h"

namespace tbx::registry {

enum class LookupMode { kPlain, kRefresh };

// 0 with count and instances set (a malloc'd array, one reference counted
// per instance); -1 otherwise, count and instances untouched. Fails at once
// when the registry is not initialised. Throws only before anything has
// changed, when the load gate of guid cannot be made.
int32_t look_up_protocol(const GUID &guid, LookupMode mode, uint32_t &count, void **&instances);

} // namespace tbx::registry
