// The exported partition root calls.
#include "novra/partition_roots.h"
#include "tamblirox.h"
#include "util/cancellation_block.h"

extern "C" char *getNOVRAPartitionRoot(const wchar_t *label) {
    const tbx::util::CancellationBlock no_cancel;
    return tbx::novra::request_root(label, tbx::novra::RootUse::kReadWrite);
}

extern "C" char *getNOVRAPartitionRootRO(const wchar_t *label) {
    const tbx::util::CancellationBlock no_cancel;
    return tbx::novra::request_root(label, tbx::novra::RootUse::kReadOnly);
}

extern "C" uint32_t umountNOVRAPartition(const wchar_t *label) {
    const tbx::util::CancellationBlock no_cancel;
    return tbx::novra::unmount_partition(label);
}

extern "C" char *findNOVRAPartition(const wchar_t *label) {
    const tbx::util::CancellationBlock no_cancel;
    return tbx::novra::find_granted_mount_point(label);
}
