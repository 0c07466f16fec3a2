// The controller every storage and access control sweep run starts from:
// the registry's locks created, the storage service stand-in at its start
// with three partitions, and the content of the two partitions the file
// operations use (NVX025, granted by the access control; CFG001, mounted by
// the service). stop_controller() gives back everything a run left held.
#pragma once

namespace tbx::test {

inline constexpr const wchar_t *kGrantedLabel = L"NVX025";
inline constexpr const char *kGrantedRoot = "/mmc1/nvx025";
inline constexpr const wchar_t *kMountedLabel = L"CFG001";
inline constexpr const char *kMountedStore = "/run/qwil/store/cfg001";

void start_controller();
void stop_controller();

// Gives back every grant in the shared access table.
void release_all_grants();

} // namespace tbx::test
