// Putting the table copy, the holder record and the lock files together.
#include "grants_report.h"

namespace tbx::inspect {
namespace {

// Two sources are tried in rising order of authority. An entry of access type 1 first gets what
// its lock file tells, then grants found in the holder record replace both holders and
// holders_from. The lock file's name and state stay in the view even then, so they can stand
// beside holders that came from the record.
EntryView view_entry(const TableEntry &entry, const HolderRecordView &record,
                     const LockFileList &lock_files) {
    EntryView view{entry, std::nullopt, nullptr, {}, nullptr};
    if (entry.access_type == 1) {
        view.lock_file = lowered_label(entry.label) + ".img.lck";
        const LockFile *file = find_lock_file(lock_files, view.lock_file);
        // A file missing from the list proves absence only if the listing had no error; otherwise
        // it may just not have been seen, so the state is "unknown" and no holder is concluded
        // below.
        view.lock_state = file != nullptr            ? lock_state_name(file->state)
                          : lock_files.error.empty() ? "absent"
                                                     : "unknown";
        const bool unlocked =
            file == nullptr ? lock_files.error.empty() : file->state == LockFile::State::kFree;
        if (unlocked) {
            // Nobody holds the lock that the grant stands for.
            view.holders = std::vector<Holder>{{std::nullopt, true, std::nullopt}};
            view.holders_from = "lock file";
        } else if (file != nullptr && file->holder) {
            // A locked file without a named holder leaves holders empty as an optional, which
            // means not known.
            view.holders = std::vector<Holder>{{file->holder, file->holder->ended, std::nullopt}};
            view.holders_from = "lock file";
        }
    }
    if (const auto &grants = record.grants[entry.index]) {
        // The emplace drops any holder taken from the lock file. A recorded but empty list leaves
        // an engaged, empty vector: known to have no holders, unlike nullopt.
        view.holders.emplace();
        for (const RecordedGrant &grant : *grants) {
            view.holders->push_back({grant.process, grant.process.ended, grant.count});
        }
        view.holders_from = "holder record";
    }
    return view;
}

} // namespace

const char *lock_state_name(LockFile::State state) {
    switch (state) {
    case LockFile::State::kFree:
        return "free";
    case LockFile::State::kLocked:
        return "locked";
    case LockFile::State::kUnknown:
        break;
    }
    return "unknown";
}

// The lock files are probed after the snapshot has given the semaphore back, so their states can
// be newer than the table. Without a copied segment, table, record and entries keep their defaults
// while lock_files is still filled.
GrantsReport make_grants_report(std::chrono::milliseconds timeout) {
    GrantsReport report;
    report.snapshot = take_grants_snapshot(timeout);
    report.lock_files = probe_lock_files(kLockFileDirectory);
    if (report.snapshot.segment.state == SegmentCopy::State::kCopied) {
        report.table = read_access_table(report.snapshot.segment.bytes);
        report.record = read_holder_record(report.snapshot.segment.bytes);
        for (const TableEntry &entry : report.table.entries) {
            report.entries.push_back(view_entry(entry, report.record, report.lock_files));
        }
    }
    return report;
}

bool copied_under_semaphore(const SemaphoreState &semaphore) {
    return semaphore.state == SemaphoreState::State::kFree ||
           semaphore.state == SemaphoreState::State::kWaited;
}

bool semaphore_holder_of_interest(const GrantsReport &report) {
    const SemaphoreState &semaphore = report.snapshot.semaphore;
    // This leaves kUnopenable, kHeld and kFailed, the states in which a semaphore exists but was
    // not taken.
    return semaphore.state != SemaphoreState::State::kAbsent &&
           !copied_under_semaphore(semaphore) &&
           report.snapshot.segment.state == SegmentCopy::State::kCopied;
}

} // namespace tbx::inspect
