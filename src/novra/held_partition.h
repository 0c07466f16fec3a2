// A partition held for one file operation: its read-write root is obtained
// when the holder is made and the partition is given back when it goes,
// unless the operation hands an open stream or directory to its caller.
#pragma once

#include "util/malloc_ptr.h"
#include "novra/partition_roots.h"

namespace tbx::novra {

class HeldPartition {
  public:
    explicit HeldPartition(const wchar_t *label) noexcept
        : label_(label), root_(request_root(label, RootUse::kReadWrite)) {}
    ~HeldPartition() {
        const bool give_back = root_ != nullptr && !kept_;
        root_.reset();
        if (give_back) {
            (void)unmount_partition(label_, Unlisted::kReleaseAnyway);
        }
    }
    HeldPartition(const HeldPartition &) = delete;
    HeldPartition &operator=(const HeldPartition &) = delete;

    [[nodiscard]] bool held() const noexcept { return root_ != nullptr; }
    [[nodiscard]] const char *root() const noexcept { return root_.get(); }
    // The partition stays held for the stream or directory handed out; its
    // close call gives it back.
    void keep() noexcept { kept_ = true; }

  private:
    const wchar_t *label_;
    MallocPtr<char> root_;
    bool kept_ = false;
};

} // namespace tbx::novra
