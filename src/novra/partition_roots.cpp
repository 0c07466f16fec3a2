// Obtaining and giving back partition roots. Root requests retry a refused
// grant or mount 5 times, pausing 2 seconds on the monotonic clock after
// each failed attempt; these pauses are the subsystem's only sleeps.
#include "novra/partition_roots.h"

#include "novra/logged_text.h"
#include "os/clocks.h"
#include "qwil_client.h"
#include "tamblirox.h"
#include "util/debug_log.h"
#include "util/malloc_ptr.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace tbx::novra {
namespace {

constexpr int kRootAttempts = 5;
constexpr std::chrono::seconds kRetryPause{2};
constexpr int32_t kServiceMountMode = 1;
constexpr uint32_t kReadOnlyAccess = 0;
constexpr uint32_t kReadWriteAccess = 1;
constexpr size_t kMountPointSize = 64;
constexpr char kUnmountName[] = "umountNOVRAPartition";
constexpr char kUnconvertedLabel[] = "the label does not convert whole in the locale";

void pause_before_retry() noexcept {
    os::sleep_for(kRetryPause);
}

// The label and mount point texts of the two kinds of mounted lists. Both
// are fixed-size fields that need not be terminated.
struct EntryText {
    const char *text;
    size_t size;
};
EntryText label_of(const AccessControlEntry &entry) {
    return {entry.partitionLabel, sizeof entry.partitionLabel};
}
EntryText mount_point_of(const AccessControlEntry &entry) {
    return {entry.mountPoint, sizeof entry.mountPoint};
}
EntryText label_of(const QWIL_MountedPartition &entry) {
    return {entry.label, sizeof entry.label};
}
EntryText mount_point_of(const QWIL_MountedPartition &entry) {
    return {entry.mountPoint, sizeof entry.mountPoint};
}

bool text_equals(EntryText field, const char *text) {
    const size_t length = strnlen(field.text, field.size);
    return length == std::strlen(text) && std::memcmp(field.text, text, length) == 0;
}

// The first entry whose label equals the lowered label exactly, or null.
template <typename Entry>
const Entry *find_entry(const Entry *entries, uint32_t count, const char *lowered) {
    for (uint32_t i = 0; i < count; ++i) {
        if (text_equals(label_of(entries[i]), lowered)) {
            return &entries[i];
        }
    }
    return nullptr;
}

// The unmount of one kind of list: finds the label's mount point, then has
// release (the access control's or the service's) give the partition back.
template <typename Entry, typename Release>
uint32_t unmount_listed(const wchar_t *label, const access_control::LoweredLabel &lowered,
                        Unlisted unlisted, int32_t listed, Entry *entries, uint32_t count,
                        Release release) {
    util::MallocPtr<Entry> owned(entries);
    if (listed != 0) {
        TBX_LOG(log::kError, kUnmountName, "%s: Exiting Unable to find mount point\n",
                kUnmountName);
        (void)owned.release(); // a failed listing hands nothing over
        if (unlisted == Unlisted::kReleaseAnyway) {
            char no_mount_point[kMountPointSize] = {};
            return static_cast<uint32_t>(release(lowered.c_str(), no_mount_point));
        }
        return kNothingMounted;
    }
    if (entries == nullptr || count == 0) {
        TBX_LOG(log::kError, kUnmountName,
                "%s: Exiting Unable to find mount point as mount and count is NULL\n",
                kUnmountName);
        return kNothingMounted;
    }
    char mount_point[kMountPointSize] = {};
    if (const Entry *entry = find_entry(entries, count, lowered.c_str()); entry != nullptr) {
        const EntryText found = mount_point_of(*entry);
        std::memcpy(mount_point, found.text, strnlen(found.text, kMountPointSize - 1));
        TBX_LOG(log::kError, kUnmountName, "%s: Found the mountPoint %s\n", kUnmountName,
                mount_point);
    }
    owned.reset();
    TBX_LOG(log::kError, kUnmountName, "%s: Exiting %ls SUCCESS\n", kUnmountName, label);
    return static_cast<uint32_t>(release(lowered.c_str(), mount_point));
}

} // namespace

PartitionName partition_name(const wchar_t *label) noexcept {
    char narrow[access_control::kLabelSize] = {};
    // What the conversion could not convert stays zero. The conversion state
    // is the call's own, so threads do not share it.
    std::mbstate_t state{};
    const wchar_t *source = label;
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    const size_t written = std::wcsrtombs(narrow, &source, sizeof narrow - 1, &state);
    // A label that fits the 7 bytes converted whole when the conversion
    // reached its end; a longer one is converted whole once more to know.
    bool whole = written != static_cast<size_t>(-1) && source == nullptr;
    if (written != static_cast<size_t>(-1) && source != nullptr) {
        state = {};
        source = label;
        // NOLINTNEXTLINE(concurrency-mt-unsafe)
        whole = std::wcsrtombs(nullptr, &source, 0, &state) != static_cast<size_t>(-1);
    }
    return {access_control::LoweredLabel(narrow), whole};
}

bool is_access_controlled(const wchar_t *label) noexcept {
    return std::wcsncmp(label, L"NVX025", 4) == 0;
}

char *request_root(const wchar_t *label, RootUse use) noexcept {
    const bool read_write = use == RootUse::kReadWrite;
    const char *name = read_write ? "getNOVRAPartitionRoot" : "getNOVRAPartitionRootRO";
    TBX_LOG(log::kError, name, "%s: Entering %ls SUCCESS\n", name, label);
    const PartitionName partition = partition_name(label);
    const access_control::LoweredLabel &lowered = partition.lowered;
    const bool controlled = is_access_controlled(label);
    // A label that does not convert whole would be asked for by its
    // converted part, which names another partition: nothing is asked.
    const bool named = partition.names_partition;
    for (int attempt = 0; named && attempt < kRootAttempts; ++attempt) {
        char *root = nullptr;
        if (controlled) {
            if (read_write) {
                TBX_LOG(log::kError, name, "Accessing %ls\n", label);
            }
            root = GetCompAccess(lowered.c_str(), nullptr,
                                 read_write ? kReadWriteAccess : kReadOnlyAccess);
        } else {
            if (read_write) {
                TBX_LOG(log::kError, name, "Accessing Novra partition\n");
            }
            // The service is asked the same for read-only use.
            root = QWIL_CheckAndMountPartition(lowered.c_str(), kServiceMountMode);
        }
        if (root != nullptr) {
            TBX_LOG(log::kError, name, "%s: Exit %ls SUCCESS\n", name, label);
            return root;
        }
        pause_before_retry();
    }
    if (read_write) {
        TBX_LOG(log::kError, name, "%s: Exit Failure\n", name);
    } else {
        TBX_LOG(log::kError, name, "%s: Exit NULL Failure\n", name);
    }
    const char *why = !named       ? kUnconvertedLabel
                      : controlled ? "the access control refused the grant at every attempt"
                                   : "the storage service gave no mount point at any attempt";
    TBX_LOG(log::kError, name, "%s: no root for %s: %s\n", name, LoggedText(label).c_str(), why);
    return nullptr;
}

uint32_t unmount_partition(const wchar_t *label, Unlisted unlisted) noexcept {
    TBX_LOG(log::kError, kUnmountName, "%s: Entering %ls SUCCESS\n", kUnmountName, label);
    const PartitionName partition = partition_name(label);
    if (!partition.names_partition) {
        TBX_LOG(log::kError, kUnmountName, "%s: nothing given back for %s: %s\n", kUnmountName,
                LoggedText(label).c_str(), kUnconvertedLabel);
        return kNothingMounted;
    }
    uint32_t count = 0;
    if (is_access_controlled(label)) {
        AccessControlEntry *entries = nullptr;
        const int32_t listed = GetMountedPartitions(&entries, &count);
        return unmount_listed(label, partition.lowered, unlisted, listed, entries, count,
                              ReleaseCompAccess);
    }
    QWIL_MountedPartition *entries = nullptr;
    const int32_t listed = QWIL_GetMountedPartitions(&entries, &count);
    return unmount_listed(label, partition.lowered, unlisted, listed, entries, count,
                          QWIL_CheckAndUnmountPartition);
}

char *find_granted_mount_point(const wchar_t *label) noexcept {
    AccessControlEntry *entries = nullptr;
    uint32_t count = 0;
    const PartitionName partition = partition_name(label);
    if (!partition.names_partition || GetMountedPartitions(&entries, &count) != 0) {
        return nullptr;
    }
    util::MallocPtr<AccessControlEntry> owned(entries);
    if (entries == nullptr || count == 0) {
        return nullptr;
    }
    const AccessControlEntry *entry = find_entry(entries, count, partition.lowered.c_str());
    if (entry == nullptr) {
        return nullptr;
    }
    const EntryText mount_point = mount_point_of(*entry);
    const size_t length = strnlen(mount_point.text, mount_point.size);
    auto *copy = static_cast<char *>(std::calloc(length + 1, 1));
    if (copy != nullptr) {
        std::memcpy(copy, mount_point.text, length);
    }
    return copy;
}

} // namespace tbx::novra
