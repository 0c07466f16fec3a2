// The lock file taken for a read-write request, while the table is held and
// before it is changed; given back when the request ends without a recorded
// grant.
#pragma once

namespace tbx::access_control {

class RequestLockFile {
  public:
    // lowered: the lowered label (8-byte buffer); label: as passed, for the
    // log lines.
    RequestLockFile(const char *lowered, const char *label) noexcept
        : lowered_(lowered), label_(label) {}
    ~RequestLockFile();
    RequestLockFile(const RequestLockFile &) = delete;
    RequestLockFile &operator=(const RequestLockFile &) = delete;

    // Up to 3 attempts one right after the other, each failure logged;
    // false when all failed.
    bool take() noexcept;

    // The grant is recorded: the lock file stays held until its release.
    void keep() noexcept { held_ = false; }

  private:
    const char *lowered_;
    const char *label_;
    bool held_ = false;
};

} // namespace tbx::access_control
