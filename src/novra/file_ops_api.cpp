// The exported file and directory operations inside partitions. Each one
// holds its partition's read-write root only as long as it needs it: to the
// end of the call, or to the close call of the stream or directory it
// hands out.
#include "novra/beneath_open.h"
#include "novra/directory_listing.h"
#include "novra/held_partition.h"
#include "novra/partition_path.h"
#include "novra/partition_roots.h"
#include "novra/tree_removal.h"
#include "tamblirox.h"

#include <cstdio>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using tbx::novra::FullPath;
using tbx::novra::HeldPartition;
using tbx::novra::PathStatus;

namespace {

constexpr mode_t kDirectoryMode = 0775;

// The status of a path that could not be formed, for the calls that tell
// allocation from conversion failures.
uint32_t path_error(const FullPath &path) {
    return path.status == PathStatus::kNoMemory ? EFI_OUT_OF_RESOURCES : EFI_ABORTED;
}

// The shared steps of the operations on a relative path, after their
// argument checks: hold the partition, form the full path and do the work,
// or answer no_root() or bad_path(path). The partition is given back when
// this returns unless the work keeps it.
template <typename NoRoot, typename BadPath, typename Work>
auto on_partition_path(const wchar_t *label, const wchar_t *path, NoRoot no_root, BadPath bad_path,
                       Work work) {
    HeldPartition partition(label);
    if (!partition.held()) {
        return no_root();
    }
    const FullPath full = tbx::novra::join_partition_path(partition.root(), path);
    if (full.status != PathStatus::kFormed) {
        return bad_path(full);
    }
    return work(partition, full.text.get());
}

} // namespace

extern "C" uint32_t novra_fopen_1(const wchar_t *label, const wchar_t *path, const char *mode,
                                  FILE **streamOut) {
    if (label == nullptr || path == nullptr || mode == nullptr || streamOut == nullptr) {
        return EFI_NOT_FOUND;
    }
    *streamOut = nullptr;
    if (tbx::novra::has_parent_component(path)) {
        return EFI_NOT_FOUND;
    }
    return on_partition_path(
        label, path, [] { return EFI_ACCESS_DENIED; },
        [](const FullPath &) { return EFI_NOT_FOUND; },
        [&](HeldPartition &partition, const char *full) {
            FILE *stream = tbx::novra::open_beneath(partition.root(), full, mode);
            if (stream == nullptr) {
                return EFI_NOT_FOUND;
            }
            *streamOut = stream;
            partition.keep();
            return EFI_SUCCESS;
        });
}

extern "C" uint32_t novra_fclose_1(const wchar_t *label, FILE *stream, void *reserved) {
    if (label == nullptr || stream == nullptr || reserved == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    (void)std::fclose(stream);
    return tbx::novra::unmount_partition(label, tbx::novra::Unlisted::kReleaseAnyway);
}

extern "C" DIR *novra_mkdir_1(const wchar_t *label, const wchar_t *path) {
    if (label == nullptr || path == nullptr || tbx::novra::has_parent_component(path)) {
        return nullptr;
    }
    return on_partition_path(
        label, path, []() -> DIR * { return nullptr; },
        [](const FullPath &) -> DIR * { return nullptr; },
        [](HeldPartition &partition, const char *full) {
            struct stat status {};
            if (stat(full, &status) == 0 && !S_ISDIR(status.st_mode)) {
                (void)unlink(full);
            }
            (void)mkdir(full, kDirectoryMode); // an existing directory is fine
            DIR *directory = opendir(full);
            if (directory != nullptr) {
                partition.keep();
            }
            return directory;
        });
}

extern "C" DIR *novra_open_dir_1(const wchar_t *label, const wchar_t *path) {
    if (label == nullptr || path == nullptr || tbx::novra::has_parent_component(path)) {
        return nullptr;
    }
    return on_partition_path(
        label, path,
        [label]() -> DIR * {
            std::fprintf(stderr, "novra_open_dir_1: could not get partition root for %ls\n", label);
            return nullptr;
        },
        [](const FullPath &) -> DIR * { return nullptr; },
        [](HeldPartition &partition, const char *full) {
            DIR *directory = opendir(full);
            if (directory == nullptr) {
                std::fprintf(stderr, "novra_open_dir_1: opendir returned null for = %s\n", full);
                return directory;
            }
            partition.keep();
            return directory;
        });
}

extern "C" uint32_t novra_close_dir_1(const wchar_t *label, DIR *dir) {
    if (dir == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    closedir(dir);
    if (label == nullptr) {
        return EFI_INVALID_PARAMETER; // the partition stays held
    }
    return tbx::novra::unmount_partition(label, tbx::novra::Unlisted::kReleaseAnyway);
}

extern "C" uint32_t novra_GetDirList_1(const wchar_t *label, DirListNode **listOut) {
    if (label == nullptr || listOut == nullptr) {
        return EFI_INVALID_PARAMETER;
    }
    *listOut = nullptr;
    HeldPartition partition(label);
    if (!partition.held()) {
        return EFI_DEVICE_ERROR;
    }
    const FullPath root = tbx::novra::copy_root_path(partition.root());
    if (root.status != PathStatus::kFormed) {
        return path_error(root);
    }
    return tbx::novra::list_subdirectories(root.text.get(), listOut);
}

extern "C" uint32_t novra_fdelete_1(const wchar_t *label, const wchar_t *path) {
    if (label == nullptr || path == nullptr || tbx::novra::has_parent_component(path)) {
        return EFI_INVALID_PARAMETER;
    }
    return on_partition_path(
        label, path, [] { return EFI_DEVICE_ERROR; }, path_error,
        [](HeldPartition &, const char *full) {
            // A failed or needless removal is not reported.
            (void)tbx::novra::remove_tree(full);
            return EFI_SUCCESS;
        });
}

extern "C" uint32_t novra_fdelete_with_filter(const wchar_t *label, const wchar_t *path,
                                              const wchar_t *filter) {
    if (label == nullptr || path == nullptr || filter == nullptr ||
        tbx::novra::has_parent_component(path)) {
        return EFI_INVALID_PARAMETER;
    }
    return on_partition_path(
        label, path, [] { return EFI_DEVICE_ERROR; }, path_error,
        [filter](HeldPartition &, const char *full) {
            const FullPath narrow_filter = tbx::novra::narrow_text(filter);
            if (narrow_filter.status != PathStatus::kFormed) {
                return path_error(narrow_filter);
            }
            return tbx::novra::remove_matching(full, narrow_filter.text.get()) == 0 ? EFI_SUCCESS
                                                                                    : EFI_ABORTED;
        });
}

extern "C" char *novra_find_mount_1(const wchar_t *label) {
    return tbx::novra::find_granted_mount_point(label);
}

extern "C" uint32_t novra_umount_1(const wchar_t *label) {
    return tbx::novra::unmount_partition(label);
}
