// The exported file and directory operations inside partitions. Each one
// holds its partition's read-write root only as long as it needs it: to the
// end of the call, or to the close call of the stream or directory it
// hands out. Every path is resolved beneath the partition's root by the
// partition's directory; what a call refuses or does not find is said on
// the debug log beside its described result.
#include "novra/directory_listing.h"
#include "novra/held_partition.h"
#include "novra/narrow_text.h"
#include "novra/operation_diagnosis.h"
#include "novra/partition_directory.h"
#include "novra/partition_roots.h"
#include "novra/stream_mode.h"
#include "os/directories.h"
#include "tamblirox.h"
#include "util/cancellation_block.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>

namespace diagnosis = tbx::novra::diagnosis;
using tbx::novra::HeldPartition;
using tbx::novra::NarrowText;
using tbx::novra::PartitionDirectory;
using Removal = tbx::novra::PartitionDirectory::Removal;
using tbx::novra::TextStatus;

namespace {

constexpr mode_t kDirectoryMode = 0775;

enum class PathFailure { kNoMemory, kUnformable };

// The status of a path that could not be formed, for the calls that tell
// allocation from other failures.
uint32_t path_error(PathFailure failure) {
    return failure == PathFailure::kNoMemory ? EFI_OUT_OF_RESOURCES : EFI_ABORTED;
}

// The argument checks of the calls on a relative path, and the path in
// narrow text: false when a call refuses its input. A path with a ".."
// component is refused here, before any root is requested; one that does not
// convert, or finds no memory for its conversion, fails later, once the
// partition is held.
bool accepted(const char *operation, const wchar_t *label, const wchar_t *path,
              std::initializer_list<diagnosis::Argument> arguments, NarrowText &relative) {
    if (diagnosis::refuse_missing(operation, arguments)) {
        return false;
    }
    relative = tbx::novra::narrow_text(path);
    if (relative.status == TextStatus::kConverted &&
        !PartitionDirectory::accepts(relative.text.get())) {
        diagnosis::parent_component(operation, label, path);
        return false;
    }
    return true;
}

// The shared steps of the operations on a relative path, after their
// argument checks: hold the partition, check the path's conversion, and do
// the work beneath the partition's root, or answer no_root() or
// bad_path(failure). The partition is given back when this returns unless
// the work keeps it.
template <typename NoRoot, typename BadPath, typename Work>
auto on_partition_path(const char *operation, const wchar_t *label, const wchar_t *path,
                       const NarrowText &relative, NoRoot no_root, BadPath bad_path, Work work) {
    HeldPartition partition(label);
    if (!partition.held()) {
        return no_root();
    }
    if (relative.status != TextStatus::kConverted) {
        const bool no_memory = relative.status == TextStatus::kNoMemory;
        diagnosis::unconverted(operation, label, "path", path, no_memory);
        return bad_path(no_memory ? PathFailure::kNoMemory : PathFailure::kUnformable);
    }
    const PartitionDirectory::Root root = partition.directory().root_state();
    if (root != PartitionDirectory::Root::kOpen) {
        diagnosis::unusable_root(operation, label, partition.directory());
    }
    if (root == PartitionDirectory::Root::kNotAbsolute) {
        return bad_path(PathFailure::kUnformable);
    }
    // A root that does not open fails the work as its path would.
    return work(partition, relative.text.get());
}

} // namespace

extern "C" uint32_t novra_fopen_1(const wchar_t *label, const wchar_t *path, const char *mode,
                                  FILE **streamOut) {
    const tbx::util::CancellationBlock no_cancel;
    constexpr const char *kName = "novra_fopen_1";
    if (diagnosis::refuse_missing(
            kName, {{"label", label}, {"path", path}, {"mode", mode}, {"streamOut", streamOut}})) {
        return EFI_NOT_FOUND;
    }
    *streamOut = nullptr;
    NarrowText relative;
    if (!accepted(kName, label, path, {}, relative)) {
        return EFI_NOT_FOUND;
    }
    return on_partition_path(
        kName, label, path, relative, [] { return EFI_ACCESS_DENIED; },
        [](PathFailure) { return EFI_NOT_FOUND; },
        [&](HeldPartition &partition, const char *relative) {
            FILE *stream = partition.directory().open_stream(relative, mode);
            if (stream == nullptr) {
                const int error = errno;
                if (!tbx::novra::stream_open_flags(mode)) {
                    diagnosis::refused_mode(kName, label, mode);
                } else {
                    diagnosis::failed(kName, label, "cannot open", path, error);
                }
                return EFI_NOT_FOUND;
            }
            *streamOut = stream;
            partition.keep();
            return EFI_SUCCESS;
        });
}

extern "C" uint32_t novra_fclose_1(const wchar_t *label, FILE *stream, void *reserved) {
    const tbx::util::CancellationBlock no_cancel;
    constexpr const char *kName = "novra_fclose_1";
    if (diagnosis::refuse_missing(kName,
                                  {{"label", label}, {"stream", stream}, {"reserved", reserved}})) {
        return EFI_INVALID_PARAMETER;
    }
    // The close writes what the stream still buffers: when that fails the
    // data is lost, which the caller must learn. The partition goes back
    // either way.
    const bool closed = std::fclose(stream) == 0;
    const int error = errno;
    const uint32_t given_back =
        tbx::novra::unmount_partition(label, tbx::novra::Unlisted::kReleaseAnyway);
    if (!closed) {
        diagnosis::unclosed(kName, label, error);
        return EFI_DEVICE_ERROR;
    }
    return given_back;
}

extern "C" DIR *novra_mkdir_1(const wchar_t *label, const wchar_t *path) {
    const tbx::util::CancellationBlock no_cancel;
    constexpr const char *kName = "novra_mkdir_1";
    NarrowText relative;
    if (!accepted(kName, label, path, {{"label", label}, {"path", path}}, relative)) {
        return nullptr;
    }
    return on_partition_path(
        kName, label, path, relative, []() -> DIR * { return nullptr; },
        [](PathFailure) -> DIR * { return nullptr; },
        [&](HeldPartition &partition, const char *relative) {
            DIR *directory = partition.directory().make_directory(relative, kDirectoryMode);
            if (directory == nullptr) {
                diagnosis::failed(kName, label, "cannot make or open the directory", path, errno);
                return directory;
            }
            partition.keep();
            return directory;
        });
}

extern "C" DIR *novra_open_dir_1(const wchar_t *label, const wchar_t *path) {
    const tbx::util::CancellationBlock no_cancel;
    constexpr const char *kName = "novra_open_dir_1";
    NarrowText relative;
    if (!accepted(kName, label, path, {{"label", label}, {"path", path}}, relative)) {
        return nullptr;
    }
    return on_partition_path(
        kName, label, path, relative,
        [label]() -> DIR * {
            std::fprintf(stderr, "novra_open_dir_1: could not get partition root for %ls\n", label);
            return nullptr;
        },
        [](PathFailure) -> DIR * { return nullptr; },
        [&](HeldPartition &partition, const char *relative) {
            const PartitionDirectory &tree = partition.directory();
            DIR *directory = tree.open_directory(relative);
            if (directory == nullptr) {
                const int error = errno;
                // The full path as "%s/%ls" forms it.
                std::fprintf(stderr, "novra_open_dir_1: opendir returned null for = %s/%s\n",
                             tree.root(), relative);
                diagnosis::failed(kName, label, "cannot open the directory", path, error);
                return directory;
            }
            partition.keep();
            return directory;
        });
}

extern "C" uint32_t novra_close_dir_1(const wchar_t *label, DIR *dir) {
    const tbx::util::CancellationBlock no_cancel;
    constexpr const char *kName = "novra_close_dir_1";
    if (diagnosis::refuse_missing(kName, {{"dir", dir}})) {
        return EFI_INVALID_PARAMETER;
    }
    (void)tbx::os::closedir(dir);
    if (diagnosis::refuse_missing(kName, {{"label", label}})) {
        return EFI_INVALID_PARAMETER; // the partition stays held
    }
    return tbx::novra::unmount_partition(label, tbx::novra::Unlisted::kReleaseAnyway);
}

extern "C" uint32_t novra_GetDirList_1(const wchar_t *label, DirListNode **listOut) {
    const tbx::util::CancellationBlock no_cancel;
    constexpr const char *kName = "novra_GetDirList_1";
    if (diagnosis::refuse_missing(kName, {{"label", label}, {"listOut", listOut}})) {
        return EFI_INVALID_PARAMETER;
    }
    *listOut = nullptr;
    HeldPartition partition(label);
    if (!partition.held()) {
        return EFI_DEVICE_ERROR;
    }
    const PartitionDirectory &tree = partition.directory();
    if (tree.root_state() != PartitionDirectory::Root::kOpen) {
        diagnosis::unusable_root(kName, label, tree);
        // An empty root cannot be formed; a root that does not open is a
        // listing that cannot be opened.
        return tree.root_state() == PartitionDirectory::Root::kNotAbsolute ? EFI_ABORTED
                                                                           : EFI_NOT_FOUND;
    }
    DIR *root = tree.open_directory("");
    if (root == nullptr) {
        diagnosis::failed(kName, label, "cannot list", L"", errno);
        return EFI_NOT_FOUND;
    }
    return tbx::novra::list_subdirectories(root, listOut);
}

extern "C" uint32_t novra_fdelete_1(const wchar_t *label, const wchar_t *path) {
    const tbx::util::CancellationBlock no_cancel;
    constexpr const char *kName = "novra_fdelete_1";
    NarrowText relative;
    if (!accepted(kName, label, path, {{"label", label}, {"path", path}}, relative)) {
        return EFI_INVALID_PARAMETER;
    }
    return on_partition_path(
        kName, label, path, relative, [] { return EFI_DEVICE_ERROR; }, path_error,
        [&](HeldPartition &partition, const char *relative) {
            // A path that names nothing is removed already; anything that
            // stays is a failure.
            const Removal removal = partition.directory().remove(relative, nullptr);
            if (removal == Removal::kSomethingStays) {
                diagnosis::failed(kName, label, "did not remove all of", path, errno);
                return EFI_ABORTED;
            }
            if (removal == Removal::kNothingThere) {
                diagnosis::failed(kName, label, "found nothing to remove at", path, errno);
            }
            return EFI_SUCCESS;
        });
}

extern "C" uint32_t novra_fdelete_with_filter(const wchar_t *label, const wchar_t *path,
                                              const wchar_t *filter) {
    const tbx::util::CancellationBlock no_cancel;
    constexpr const char *kName = "novra_fdelete_with_filter";
    NarrowText relative;
    if (!accepted(kName, label, path, {{"label", label}, {"path", path}, {"filter", filter}},
                  relative)) {
        return EFI_INVALID_PARAMETER;
    }
    return on_partition_path(
        kName, label, path, relative, [] { return EFI_DEVICE_ERROR; }, path_error,
        [&](HeldPartition &partition, const char *relative) {
            const NarrowText narrow_filter = tbx::novra::narrow_text(filter);
            if (narrow_filter.status != TextStatus::kConverted) {
                const bool no_memory = narrow_filter.status == TextStatus::kNoMemory;
                diagnosis::unconverted(kName, label, "filter", filter, no_memory);
                return path_error(no_memory ? PathFailure::kNoMemory : PathFailure::kUnformable);
            }
            if (partition.directory().remove(relative, narrow_filter.text.get()) !=
                Removal::kRemoved) {
                diagnosis::failed(kName, label, "did not remove all that matches in", path, errno);
                return EFI_ABORTED;
            }
            return EFI_SUCCESS;
        });
}

extern "C" char *novra_find_mount_1(const wchar_t *label) {
    const tbx::util::CancellationBlock no_cancel;
    return tbx::novra::find_granted_mount_point(label);
}

extern "C" uint32_t novra_umount_1(const wchar_t *label) {
    const tbx::util::CancellationBlock no_cancel;
    return tbx::novra::unmount_partition(label);
}
