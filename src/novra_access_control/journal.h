// The undo records of the change that the holder of the access semaphore is
// making to the table and the grant records. Before a field of the segment
// changes, its bytes are saved; once the change is complete the records are
// dropped. A process that takes over from a holder that died puts the saved
// bytes back, newest first, so the table is as it was before the change.
#pragma once

#include "holder_record.h"
#include "tamblirox.h"

#include <cstddef>

namespace tbx::access_control {

class Journal {
  public:
    // tail: the segment's record; null when the tail is not ours (nothing
    // is then saved, and nothing can be undone).
    Journal(AccessControlSharedMem &table, HolderTail *tail) noexcept
        : base_(reinterpret_cast<unsigned char *>(&table)), tail_(tail) {}

    // Saves size bytes at field, which lies inside the segment, before they
    // change. Every change of one call fits the journal (the largest, a
    // removal of the first of ten entries, is far below it).
    void save(const void *field, std::size_t size) noexcept;
    template <typename T> void save(const T &field) noexcept { save(&field, sizeof field); }

    // The change is complete: nothing is to be undone.
    void commit() noexcept;

    // Puts back the bytes saved by a holder that died before completing its
    // change; false when there was nothing to undo. A process that dies in
    // here leaves the records for the next one.
    bool undo() noexcept;

  private:
    unsigned char *base_;
    HolderTail *tail_;
};

} // namespace tbx::access_control
