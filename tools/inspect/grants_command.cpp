// tamblirox-inspect grants: the report of who holds which partition, as
// aligned text or JSON, with what to do about what it finds. Exit status 0;
// 1 when the table's key cannot be made or the table cannot be read; 2 when
// something needs a person (grants_advice.h).
#include "commands.h"
#include "grants_advice.h"
#include "grants_report.h"
#include "json_writer.h"
#include "printable_text.h"
#include "text_table.h"
#include "text_wrap.h"

namespace tbx::inspect {
namespace {

// These are the state names of the JSON report. The switch has no default, so a compiler that
// checks enum switches can point out a state added later. kFailed leaves by break to share the
// final return, which the function needs in any case for a value outside the enum.
const char *semaphore_state_name(SemaphoreState::State state) {
    switch (state) {
    case SemaphoreState::State::kAbsent:
        return "absent";
    case SemaphoreState::State::kUnopenable:
        return "unopenable";
    case SemaphoreState::State::kNotSemaphore:
        return "notSemaphore";
    case SemaphoreState::State::kFree:
        return "free";
    case SemaphoreState::State::kWaited:
        return "waited";
    case SemaphoreState::State::kHeld:
        return "held";
    case SemaphoreState::State::kFailed:
        break;
    }
    return "failed";
}

// Gives "412 (player)", or just "412" when the name is empty. The name belongs to another process,
// so it goes through printable first.
std::string process_text(const ProcessInfo &process) {
    std::string text = std::to_string(process.pid);
    if (!process.name.empty()) {
        text += " (" + printable(process.name) + ")";
    }
    return text;
}

// Keeps two cases apart: no list at all means the holders could not be told ("unknown"), an empty
// list means there are none ("none"). The JSON report makes the same distinction with null and an
// empty array.
std::string holders_text(const EntryView &view) {
    if (!view.holders) {
        return "unknown";
    }
    if (view.holders->empty()) {
        return "none";
    }
    std::string text;
    for (const Holder &holder : *view.holders) {
        if (!text.empty()) {
            text += ", ";
        }
        // Without a process there is no pid to print, so the state of the lock file stands in for
        // it. The report must have set lock_state for such an entry, since a null pointer cannot
        // be appended to a string.
        if (!holder.process) {
            text += std::string("ended (lock file ") + view.lock_state + ")";
            continue;
        }
        text += process_text(*holder.process);
        // The count appears only from two grants up: a holder with three grants that has ended
        // reads "412 (player) x3 ended", one with a single grant just "412 (player)".
        if (holder.grants && *holder.grants > 1) {
            text += " x" + std::to_string(*holder.grants);
        }
        if (holder.ended) {
            text += " ended";
        }
    }
    return text;
}

// Both reports use this. A number other than 0 and 1 is kept visible, so 7 gives "type 7" instead
// of being forced into one of the known kinds.
std::string access_text(uint32_t access_type) {
    return access_type == 0   ? "ro"
           : access_type == 1 ? "rw"
                              : "type " + std::to_string(access_type);
}

// Besides the state, the line tells how far the copied table can be relied on: a copy made without
// the semaphore may have caught a change half done.
void write_semaphore_text(const SemaphoreState &semaphore, std::FILE *out) {
    std::fprintf(out, "Semaphore %s: ", kSemaphoreName);
    // The cast to long long fits the %lld below whatever integer type the duration counts in.
    const long long waited = semaphore.waited.count();
    switch (semaphore.state) {
    case SemaphoreState::State::kAbsent:
        std::fputs("absent (no process has opened it yet)\n", out);
        break;
    case SemaphoreState::State::kUnopenable:
        std::fprintf(out, "cannot be opened (%s); the table was copied without it\n",
                     semaphore.error.c_str());
        break;
    case SemaphoreState::State::kNotSemaphore:
        std::fprintf(out, "no semaphore (%s is %s); the table was copied without it\n",
                     kSemaphoreFile, semaphore.error.c_str());
        break;
    case SemaphoreState::State::kFree:
        std::fputs("free (taken only to copy the table)\n", out);
        break;
    case SemaphoreState::State::kWaited:
        std::fprintf(out, "held; given back after %lld ms, then taken only to copy the table\n",
                     waited);
        break;
    case SemaphoreState::State::kHeld:
        std::fprintf(out,
                     "held; not given back within %lld ms, so the table was copied without it "
                     "and may be inconsistent\n",
                     waited);
        break;
    case SemaphoreState::State::kFailed:
        std::fprintf(out, "cannot be waited for (%s); the table was copied without it\n",
                     semaphore.error.c_str());
        break;
    }
}

// Adds indented lines under the semaphore's own line. The test is the one judge_grants uses before
// it advises on a holder, so the report and the advice speak of the holder in the same cases.
void write_semaphore_holder_text(const GrantsReport &report, std::FILE *out) {
    if (!semaphore_holder_of_interest(report)) {
        return;
    }
    const HolderRecordView &record = report.record;
    // Without a holder record there is no phase and no change mark to report either, hence the
    // early return.
    if (!record.present) {
        std::fputs("  holder: unknown (the segment has no holder record)\n", out);
        return;
    }
    if (!record.semaphore_holder) {
        // The recorded process is not always the holder: in the waiting phase it had only begun to
        // take the semaphore. That phase must be tested before the last branch, which would
        // otherwise name a waiter as the holder.
        std::fputs("  holder: not recorded\n", out);
    } else if (record.phase == RecordedPhase::kWaiting) {
        std::fprintf(out, "  %s %s the semaphore; its holder is not on record\n",
                     process_text(*record.semaphore_holder).c_str(),
                     record.semaphore_holder->ended ? "ended while taking" : "is waiting for");
    } else {
        std::fprintf(out, "  holder: %s%s\n", process_text(*record.semaphore_holder).c_str(),
                     record.semaphore_holder->ended ? " ended" : "");
    }
    // Stands outside the branches above because an unfinished change matters whether or not the
    // holder is known.
    if (record.change_unfinished) {
        std::fputs("  the holder record marks a change of the table as unfinished\n", out);
    }
}

// Called only when key_error is set. segment.key is filled in even then, with the fallback key
// that the copy was tried under.
void write_key_text(const SegmentCopy &segment, std::FILE *out) {
    std::fprintf(out, "Access table: no key: ftok(\"%s\", %d) fails: %s\n", kTableKeyPath,
                 kTableProjectId, segment.key_error.c_str());
    std::fprintf(out, "  the library's programs, and this copy, use the key %s instead\n",
                 key_text(segment.key).c_str());
}

// The order matters to the reader: the advice comes last and refers back to "the problems above",
// so the table's problems must be printed before it.
void write_text(const GrantsReport &report, const GrantsVerdict &verdict, std::FILE *out) {
    const SegmentCopy &segment = report.snapshot.segment;
    // A failed key does not end the report. The segment under the fallback key may still have been
    // copied, so the state of the table follows as usual.
    if (!segment.key_error.empty()) {
        write_key_text(segment, out);
    }
    if (segment.state == SegmentCopy::State::kAbsent) {
        std::fputs("Access table: absent (no process has attached the shared segment yet)\n", out);
    } else if (segment.state == SegmentCopy::State::kUnreadable) {
        std::fprintf(out, "Access table: cannot be read: %s\n", segment.error.c_str());
    } else {
        const std::size_t count = report.entries.size();
        std::fprintf(out, "Access table: %zu %s\n", count, count == 1 ? "entry" : "entries");
        // An empty table gets its count line, "0 entries", but no column headings.
        if (count > 0) {
            TextTable table({"#", "LABEL", "MOUNT POINT", "ACCESS", "COUNT", "HOLDERS"});
            // Labels and mount points come out of shared memory and go through printable before
            // they reach the terminal. The JSON report hands the same text to JsonWriter
            // unchanged.
            for (const EntryView &view : report.entries) {
                table.add_row({std::to_string(view.entry.index), printable(view.entry.label),
                               printable(view.entry.mount_point),
                               access_text(view.entry.access_type),
                               std::to_string(view.entry.ref_count), holders_text(view)});
            }
            table.write(out, 2);
        }
        // Printed whatever the count is, since a table without entries can still break its rules.
        for (const std::string &problem : report.table.problems) {
            std::fprintf(out, "  problem: %s\n", problem.c_str());
        }
    }
    write_semaphore_text(report.snapshot.semaphore, out);
    write_semaphore_holder_text(report, out);
    const LockFileList &lock_files = report.lock_files;
    // The error is tested before emptiness, so that a directory that could not be listed is not
    // reported as holding no lock files.
    if (!lock_files.error.empty()) {
        std::fprintf(out, "Lock files in %s: cannot be listed: %s\n", kLockFileDirectory,
                     lock_files.error.c_str());
    } else if (lock_files.files.empty()) {
        std::fprintf(out, "Lock files in %s: none\n", kLockFileDirectory);
    } else {
        std::fprintf(out, "Lock files in %s:\n", kLockFileDirectory);
        TextTable table({"FILE", "STATE", "HOLDER"});
        for (const LockFile &file : lock_files.files) {
            std::string state = lock_state_name(file.state);
            if (!file.error.empty()) {
                state += " (" + file.error + ")";
            }
            // A dash marks a file without a known holder, which keeps the column filled.
            table.add_row(
                {printable(file.name), state, file.holder ? process_text(*file.holder) : "-"});
        }
        table.write(out, 2);
    }
    if (!verdict.advice.empty()) {
        std::fputs("What to do:\n", out);
        for (const std::string &advice : verdict.advice) {
            // The first line is indented by 2 and the rest by 4, so that the text lines up behind
            // the dash.
            write_wrapped(out, std::string("- ").append(advice), 2, 4);
        }
    }
}

// "pid" and "name" are present in every object, as null when unknown, while "grants" is left out
// unless given, as it is for semaphore and lock file holders. ended is passed apart from the
// process because a holder can be known to have ended without its process being known.
void write_process_json(JsonWriter &json, const std::optional<ProcessInfo> &process, bool ended,
                        std::optional<uint32_t> grants = std::nullopt) {
    json.begin_object();
    if (process) {
        json.field("pid", process->pid);
        if (!process->name.empty()) {
            json.field("name", process->name);
        } else {
            json.null_field("name");
        }
    } else {
        json.null_field("pid");
        json.null_field("name");
    }
    json.field("ended", ended);
    if (grants) {
        json.field("grants", *grants);
    }
    json.end_object();
}

// Which keys appear depends on "state": "error" comes with "unreadable", and the entries, problems
// and record flags come with "copied". A reader of the JSON has to look at the state first.
void write_table_json(const GrantsReport &report, JsonWriter &json) {
    const SegmentCopy &segment = report.snapshot.segment;
    json.key("table");
    json.begin_object();
    json.field("state", segment.state == SegmentCopy::State::kAbsent       ? "absent"
                        : segment.state == SegmentCopy::State::kUnreadable ? "unreadable"
                                                                           : "copied");
    // Written in all states. When "keyError" is not null, this is the fallback key and not one
    // made by ftok.
    json.field("key", key_text(segment.key));
    if (!segment.key_error.empty()) {
        json.field("keyError", segment.key_error);
    } else {
        json.null_field("keyError");
    }
    if (segment.state == SegmentCopy::State::kUnreadable) {
        json.field("error", segment.error);
    }
    if (segment.state == SegmentCopy::State::kCopied) {
        // False means the copy was made without holding the semaphore, so its entries may not
        // agree with one another.
        json.field("underSemaphore", copied_under_semaphore(report.snapshot.semaphore));
        json.field("holderRecord", report.record.present);
        json.field("changeUnfinished", report.record.change_unfinished);
        json.field("partCount", report.table.part_count);
        json.key("entries");
        json.begin_array();
        for (const EntryView &view : report.entries) {
            json.begin_object();
            json.field("index", view.entry.index);
            json.field("label", view.entry.label);
            json.field("mountPoint", view.entry.mount_point);
            // The raw number goes beside the word from access_text, so a program need not take
            // apart a text such as "type 7".
            json.field("accessType", view.entry.access_type);
            json.field("access", access_text(view.entry.access_type));
            json.field("count", view.entry.ref_count);
            json.key("holders");
            // Null stands for unknown holders and an empty array for none; "holdersFrom" is null
            // together with "holders".
            if (view.holders) {
                json.begin_array();
                for (const Holder &holder : *view.holders) {
                    write_process_json(json, holder.process, holder.ended, holder.grants);
                }
                json.end_array();
                json.field("holdersFrom", view.holders_from);
            } else {
                json.null();
                json.null_field("holdersFrom");
            }
            // A set lock_state is the sign that the entry has a lock file to tell of; lock_file is
            // written only then.
            if (view.lock_state != nullptr) {
                json.key("lockFile");
                json.begin_object();
                json.field("name", view.lock_file);
                json.field("state", view.lock_state);
                json.end_object();
            } else {
                json.null_field("lockFile");
            }
            json.end_object();
        }
        json.end_array();
        json.key("problems");
        json.begin_array();
        for (const std::string &problem : report.table.problems) {
            json.value(problem);
        }
        json.end_array();
    }
    json.end_object();
}

// Each begin call needs its end call in the same nesting, also when a branch or loop writes
// nothing. write_table_json adds its own key and object, so it must be called while the outer
// object is open.
void write_json(const GrantsReport &report, const GrantsVerdict &verdict, std::FILE *out) {
    JsonWriter json(out);
    json.begin_object();
    write_table_json(report, json);
    const SemaphoreState &semaphore = report.snapshot.semaphore;
    json.key("semaphore");
    json.begin_object();
    json.field("name", kSemaphoreName);
    json.field("state", semaphore_state_name(semaphore.state));
    json.field("waitedMs", static_cast<int64_t>(semaphore.waited.count()));
    if (!semaphore.error.empty()) {
        json.field("error", semaphore.error);
    }
    // The process on record, as the holder or as a waiter.
    const std::optional<ProcessInfo> &on_record = report.record.semaphore_holder;
    // The presence of a process is part of this flag, which is what allows on_record to be
    // dereferenced in the loop below.
    const bool of_interest = semaphore_holder_of_interest(report) && on_record;
    const bool waiting = report.record.phase == RecordedPhase::kWaiting;
    // Writes both keys, and at most one of them gets the process. In the waiting phase the first
    // pass writes "holder": null and the second puts the process under "waiter"; in other phases
    // it is the reverse. When the semaphore's holder is of no interest, both are null.
    for (const bool as_waiter : {false, true}) {
        json.key(as_waiter ? "waiter" : "holder");
        if (of_interest && waiting == as_waiter) {
            write_process_json(json, on_record, on_record->ended);
        } else {
            json.null();
        }
    }
    json.end_object();
    json.key("lockFiles");
    json.begin_object();
    json.field("directory", kLockFileDirectory);
    // "files" is still written after an error, so its presence does not show that the listing
    // worked; "error" does.
    if (!report.lock_files.error.empty()) {
        json.field("error", report.lock_files.error);
    }
    json.key("files");
    json.begin_array();
    for (const LockFile &file : report.lock_files.files) {
        json.begin_object();
        json.field("name", file.name);
        json.field("state", lock_state_name(file.state));
        if (!file.error.empty()) {
            json.field("error", file.error);
        }
        json.key("holder");
        if (file.holder) {
            write_process_json(json, file.holder, file.holder->ended);
        } else {
            json.null();
        }
        json.end_object();
    }
    json.end_array();
    json.end_object();
    json.key("advice");
    json.begin_array();
    // The same paragraphs as in the text report, but unwrapped and without the dash.
    for (const std::string &advice : verdict.advice) {
        json.value(advice);
    }
    json.end_array();
    json.end_object();
}

} // namespace

// The report is made once and judged before anything is written, so both formats describe the same
// moment and give the same exit status. The default wait applies only when no timeout was given:
// an explicit zero is kept. Problems met on the way become part of the report, and nothing goes to
// err.
int run_grants(const Options &options, std::FILE *out, std::FILE * /*err*/) {
    const GrantsReport report = make_grants_report(options.timeout.value_or(kGrantsTimeout));
    const GrantsVerdict verdict = judge_grants(report);
    if (options.json) {
        write_json(report, verdict, out);
    } else {
        write_text(report, verdict, out);
    }
    return verdict.status;
}

} // namespace tbx::inspect
