// The advice follows what the library does on its own: the next grant or
// release of a label takes the grants of ended processes off its entry when
// the holder record knows them, a release from any process removes a
// read-write entry whose lock file nobody holds, and a waiter takes the
// semaphore over from an ended holder within a second. Only what none of
// that covers asks for a person, and only that makes the exit status 2: a
// state that heals itself is no alarm.
#include "grants_advice.h"

#include "novra_access_control/recovery_policy.h"
#include "printable_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace tbx::inspect {
namespace {

// The report carries errors as text, so the cause is recognised by strerror's wording. This
// matches as long as the error text holds the same words in the same language; otherwise callers
// fall back to their general advice.
bool permission_denied(const std::string &error) {
    return error.find(std::strerror(EACCES)) != std::string::npos;
}

// Dereferences view.holders, so the list must be present; judge_grants makes sure of that by
// calling has_ended_holder first. Processes 812 and 907 give "812, 907"; an ended holder without a
// known process adds nothing.
std::string ended_pids(const EntryView &view) {
    std::string pids;
    for (const Holder &holder : *view.holders) {
        if (holder.ended && holder.process) {
            pids.append(pids.empty() ? "" : ", ").append(std::to_string(holder.process->pid));
        }
    }
    return pids;
}

// A missing list means that the holders are unknown, which is not taken as a sign that one has
// ended.
bool has_ended_holder(const EntryView &view) {
    if (!view.holders) {
        return false;
    }
    for (const Holder &holder : *view.holders) {
        if (holder.ended) {
            return true;
        }
    }
    return false;
}

// The entries whose ended holders the holder record names, as one
// paragraph: the library takes their grants off by itself.
std::string advice_for_recorded(const std::vector<const EntryView *> &views) {
    std::string text = "The grants of ended processes on ";
    for (std::size_t i = 0; i < views.size(); ++i) {
        // The separator depends on the position: for labels A, B and C, i = 1 puts a comma before
        // B, and i = 2, the last, puts " and " before C.
        if (i > 0) {
            text += i + 1 == views.size() ? " and " : ", ";
        }
        text.append(quoted(views[i]->entry.label)).append(" (").append(ended_pids(*views[i]));
        text += ')';
    }
    return text.append(" stay in the table until the next grant or release of that label in any "
                       "program that uses libtamblirox (opening a file in the partition, say), "
                       "which takes them off; nothing else is needed.");
}

// A read-write entry that the holder record does not know, whose lock file
// nobody holds.
std::string advice_for_unrecorded(const EntryView &view) {
    const std::string label = quoted(view.entry.label);
    return std::string("The read-write grant of ")
        .append(label)
        .append(" has lost its holder (its lock file ")
        .append(printable(view.lock_file))
        .append(" is ")
        .append(view.lock_state)
        .append("). The holder record does not know the grant (other code made it), so the "
                "library does not take it off by itself: one ReleaseCompAccess of ")
        .append(label)
        .append(" from any program removes it.");
}

// True when the table cannot be had: its key, or its segment.
bool add_key_advice(const GrantsReport &report, std::vector<std::string> &advice) {
    const SegmentCopy &segment = report.snapshot.segment;
    // The key and the segment are judged separately, because a failed ftok still leaves a fallback
    // key under which a segment may be found. Both paragraphs can therefore appear in one report.
    if (!segment.key_error.empty()) {
        advice.push_back(
            std::string("The table's System V key is ftok(\"") + kTableKeyPath + "\", " +
            std::to_string(kTableProjectId) +
            "), so that file must exist: install the library at exactly that path (a library "
            "installed only under a multiarch directory such as /usr/lib/arm-linux-gnueabihf "
            "does not do; a symbolic link to it will), then restart the programs that use it. "
            "Until then every one of them uses the key 0xffffffff, which any other program "
            "whose ftok fails shares.");
    }
    if (segment.state != SegmentCopy::State::kUnreadable) {
        // The segment is absent or was copied. A failed ftok alone still returns true here, so the
        // status becomes 1 even if a table was copied under the fallback key.
        return !segment.key_error.empty();
    }
    if (permission_denied(segment.error)) {
        advice.push_back("The table's segment is for root and the group \"novra\" (mode "
                         "0660): run this as root or as a member of \"novra\".");
    } else {
        advice.push_back(std::string("The segment under the table's key ") + key_text(segment.key) +
                         " is not the library's: find its creator with \"ipcs -m -p\"; the "
                         "library's programs cannot work beside it.");
    }
    return true;
}

std::string advice_to_remove_semaphore() {
    return std::string("stop every program that uses libtamblirox and remove ") + kSemaphoreFile +
           "; the next one creates it afresh.";
}

// The semaphore is held by a process that is not on record; pid, when
// given, is the one on record as taking it.
std::string advice_for_holder_not_on_record(const std::optional<ProcessInfo> &waiter) {
    if (!waiter) {
        return "A process holds the semaphore and is not on record (it ended in the instant "
               "between taking the semaphore and recording itself, or it is not built from "
               "this library). If a longer --timeout shows it held still, " +
               advice_to_remove_semaphore();
    }
    const std::string pid = std::to_string(waiter->pid);
    if (waiter->ended) {
        return "Process " + pid +
               ", on record as taking the semaphore, has ended; the semaphore's holder is not "
               "on record: either " +
               pid +
               " took it just before it ended, or another program holds it. The next program "
               "that waits for the semaphore takes the place of " +
               pid + " after waiting " +
               std::to_string(access_control::kUncertainSemaphoreSeconds) +
               " seconds. If a longer --timeout shows it held still, " +
               advice_to_remove_semaphore();
    }
    return "Process " + pid +
           " is waiting for the semaphore, as this command did; the semaphore's holder is not on "
           "record (it is not built from this library, or it ended in the instant between "
           "taking the semaphore and recording itself), so ending " +
           pid + " does not free it. If a longer --timeout shows it held still, " +
           advice_to_remove_semaphore();
}

// True when what the advice asks for is needed: the semaphore is held by
// a live process or one not on record, or its file is no semaphore. A
// holder on record that has ended is not: the library takes over from it.
bool add_semaphore_advice(const GrantsReport &report, std::vector<std::string> &advice) {
    const SemaphoreState &semaphore = report.snapshot.semaphore;
    if (semaphore.state == SemaphoreState::State::kUnopenable) {
        advice.push_back(
            permission_denied(semaphore.error)
                ? std::string("The semaphore's file ") + kSemaphoreFile +
                      " is for root and the group \"novra\" (mode 0770): run this as root or "
                      "as a member of \"novra\". A program of the library that finds its mode "
                      "or group wrong repairs them when it may."
                : std::string("The semaphore cannot be opened: look at ") + kSemaphoreFile +
                      " (ls -l).");
        return false;
    }
    if (semaphore.state == SemaphoreState::State::kNotSemaphore) {
        advice.push_back(std::string("The semaphore's file ") + kSemaphoreFile + " is " +
                         semaphore.error +
                         ", not a semaphore: every program of the library refuses it, so no "
                         "grant can be made. Remove it (rm " +
                         kSemaphoreFile +
                         "); the next program that uses the access control creates the "
                         "semaphore afresh.");
        return true;
    }
    if (!semaphore_holder_of_interest(report)) {
        return false;
    }
    const HolderRecordView &record = report.record;
    if (!record.semaphore_holder || record.phase == RecordedPhase::kWaiting) {
        advice.push_back(advice_for_holder_not_on_record(record.semaphore_holder));
        return true;
    }
    if (record.semaphore_holder->ended) {
        advice.push_back(
            std::string("The semaphore's holder ") + std::to_string(record.semaphore_holder->pid) +
            " has ended: the next program that waits for the semaphore takes it over within a "
            "second (its debug log says \"took over shared mem semaphore from ended holder\") "
            "and undoes the holder's unfinished change; nothing else is needed.");
        return false;
    }
    advice.push_back(
        std::string("Process ") + std::to_string(record.semaphore_holder->pid) +
        " holds the semaphore and is alive. If a longer --timeout shows it held still, it "
        "is stuck inside the access control: ending it frees the semaphore for the next "
        "waiter.");
    return false;
}

} // namespace

std::string key_text(key_t key) {
    // Room for "0x", eight hexadecimal digits and the NUL: 2 + 8 + 1 = 11. The cast to unsigned
    // makes the -1 of a failed ftok print as 0xffffffff.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(key));
    return text;
}

GrantsVerdict judge_grants(const GrantsReport &report) {
    GrantsVerdict verdict;
    const bool unreadable = add_key_advice(report, verdict.advice);
    std::vector<const EntryView *> recorded;
    std::vector<std::string> unrecorded;
    for (const EntryView &view : report.entries) {
        if (!has_ended_holder(view)) {
            continue;
        }
        if (std::string_view(view.holders_from) == "holder record") {
            recorded.push_back(&view);
        } else {
            unrecorded.push_back(advice_for_unrecorded(view));
        }
    }
    if (!recorded.empty()) {
        verdict.advice.push_back(advice_for_recorded(recorded));
    }
    verdict.advice.insert(verdict.advice.end(), unrecorded.begin(), unrecorded.end());
    // The library takes the grants of recorded holders off by itself.
    bool findings = !unrecorded.empty();
    if (!report.table.problems.empty()) {
        verdict.advice.push_back(
            std::string("The table breaks its rules (the problems above): the library never "
                        "leaves it so, so another program or a damaged segment wrote it. Stop "
                        "every program that uses libtamblirox, then remove the segment (ipcrm "
                        "-M ") +
            key_text(report.snapshot.segment.key) + ") and " + kSemaphoreFile +
            "; the first program to use the access control again creates both afresh.");
        findings = true;
    }
    findings = add_semaphore_advice(report, verdict.advice) || findings;
    verdict.status = unreadable ? kGrantsUnreadable : findings ? kGrantsFindings : 0;
    return verdict;
}

} // namespace tbx::inspect
