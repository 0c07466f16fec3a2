// A partition held for one file operation: its read-write root is obtained
// and opened when the holder is made, and the partition is given back when
// it goes, unless the operation hands an open stream or directory to its
// caller.
#pragma once

#include "novra/partition_directory.h"
#include "novra/partition_roots.h"
#include "util/malloc_ptr.h"

namespace tbx::novra {

class HeldPartition {
  public:
    explicit HeldPartition(const wchar_t *label) noexcept
        : label_(label), root_(request_root(label, RootUse::kReadWrite)), directory_(root_.get()) {}
    ~HeldPartition() {
        const bool give_back = root_ != nullptr && !kept_;
        directory_.close();
        root_.reset();
        if (give_back) {
            (void)unmount_partition(label_, Unlisted::kReleaseAnyway);
        }
    }
    HeldPartition(const HeldPartition &) = delete;
    HeldPartition &operator=(const HeldPartition &) = delete;

    [[nodiscard]] bool held() const noexcept { return root_ != nullptr; }
    // The partition's tree, reached through its root (see root_state()).
    [[nodiscard]] const PartitionDirectory &directory() const noexcept { return directory_; }
    // The partition stays held for the stream or directory handed out; its
    // close call gives it back.
    void keep() noexcept { kept_ = true; }

  private:
    const wchar_t *label_;
    util::MallocPtr<char> root_;
    PartitionDirectory directory_;
    bool kept_ = false;
};

} // namespace tbx::novra
