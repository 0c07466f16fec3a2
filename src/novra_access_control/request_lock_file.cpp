// Taking the lock file of a read-write request, and giving it back unless
// the grant is recorded.
#include "request_lock_file.h"

#include "file_locks.h"
#include "util/debug_log.h"

namespace tbx::access_control {

namespace {

constexpr const char *kGrant = "GetCompAccess";
constexpr int kLockAttempts = 3;

} // namespace

RequestLockFile::~RequestLockFile() {
    if (held_) {
        releaseLock(lowered_);
    }
}

bool RequestLockFile::take() noexcept {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        if (getFileLock(lowered_) == 0) {
            held_ = true;
            return true;
        }
        TBX_LOG(log::kError, kGrant, "%s: Could not get file lock for partitionLabel = %s\n",
                kGrant, label_);
    }
    TBX_LOG(log::kError, kGrant, "%s: retry error file lock for partitionLabel = %s\n", kGrant,
            label_);
    return false;
}

} // namespace tbx::access_control
