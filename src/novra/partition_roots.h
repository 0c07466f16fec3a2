// Partition roots: a partition named by its wide label is made available
// (granted by the library's access control for labels beginning "NVX0",
// mounted by the storage service for all others) and given back.
#pragma once

#include "novra_access_control/partition_label.h"

#include <cstdint>
#include <cwchar>

namespace tbx::novra {

enum class RootUse { kReadWrite, kReadOnly };

// A wide label as the service and the access control are given it.
struct PartitionName {
    // At most 7 bytes of the process's wide-to-multibyte conversion, lowered.
    access_control::LoweredLabel lowered;
    // Whether the label names a partition at all: it converts whole. A
    // label whose conversion stops early would name the partition of its
    // converted part; such a label is granted, mounted, given back and
    // found nowhere.
    bool names_partition;
};
PartitionName partition_name(const wchar_t *label) noexcept;
// Whether the label names a partition of the access control ("NVX0...").
bool is_access_controlled(const wchar_t *label) noexcept;

// A new malloc'd root path, or null after 5 attempts 2 seconds apart (at
// once for a label that names no partition).
char *request_root(const wchar_t *label, RootUse use) noexcept;
// What an unmount does when the list of grants or mounts cannot be had.
enum class Unlisted {
    kReport, // returns kNothingMounted, giving nothing back
    // Gives the partition back all the same, without its mount point: a
    // file operation must not keep a partition because memory ran short.
    kReleaseAnyway,
};
// Gives a root back: the release's or unmount's result, or
// kNothingMounted when nothing is listed (or, with Unlisted::kReport, the
// list cannot be had) or the label names no partition.
uint32_t unmount_partition(const wchar_t *label, Unlisted unlisted = Unlisted::kReport) noexcept;
inline constexpr uint32_t kNothingMounted = static_cast<uint32_t>(-1);
// A new malloc'd copy of the mount point under which the access control
// has granted the partition, or null.
char *find_granted_mount_point(const wchar_t *label) noexcept;

} // namespace tbx::novra
