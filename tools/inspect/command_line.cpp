// The command line of tamblirox-inspect: options anywhere before "--" (a
// negative number is an argument), the command's name, its arguments;
// --help documents every command.
#include "commands.h"

#include "tamblirox.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tbx::inspect {
namespace {

// Printed as it stands by --help, line breaks and indentation included. It repeats facts that the
// code holds elsewhere, such as option names, default timeouts and exit statuses, so a change to
// one of those needs a change here too.
constexpr const char *kHelp =
    R"(usage: tamblirox-inspect [--json] [--timeout MS] COMMAND [ARGUMENTS]
       tamblirox-inspect --version

Shows the state of libtamblirox on this controller and explains its
results. It only reads: it changes no table, file or lock.

Commands:
  grants      The shared access table of partition grants: label, mount
              point, read-only (ro) or read-write (rw), count, and the
              holding processes where they are known, marked "ended" when
              they have ended; the named semaphore
              "/novraAccessSharedMemSempahore": free, or held (by which
              process, where known); and the lock files "/mmc1/*.img.lck",
              with whether each is locked and by which process. The
              semaphore is taken only for the time of one copy of the
              table, waiting at most --timeout (Ctrl-C ends the wait); when
              it cannot be taken, the table is copied without it and the
              report says so. What is wrong comes with what to do about it.
              Exit status 0; 1 when the table's key cannot be made (ftok of
              "/usr/lib/libtamblirox.so.1" fails) or the table cannot be
              read; 2 when something needs a person: a grant that the
              library does not take off by itself, a semaphore held by a
              process not on record, a semaphore file that is no
              semaphore, a table that breaks its rules. Ended holders that
              the library deals with by itself give 0.
  map [FILE]  Checks a GUID map file (default "/etc/uefi_guid_map") the way
              the registry reads it and reports, with line numbers: lines
              the reader refuses and why, sections without a GUID or whose
              GUID reads as all zero, two sections with one GUID, libraries
              that do not exist or cannot be opened, entry point names a
              library does not export, unknown keys; and lists the
              "Variables" section's entries. Libraries are opened as the
              registry opens them, which runs their initialisation code.
              Exit status 0 when the file is sound, 1 when it has problems,
              2 when it cannot be read.
  partitions  The storage service's partition catalogue (index, label, size
              in bytes, attribute), asked in a session of its own, waiting
              at most --timeout for the service's answers.
              Exit status 0, or 1 when the service refuses, fails or does
              not answer in time.
  explain RESULT
              What a result of the library's calls means, in each family
              that gives it (UEFI statuses, the registry, the storage
              session and catalogue, the access control, the transfer
              packets, the storage service's own results that calls hand
              on), and which calls give it and why. RESULT is a
              number (0x8000000e; eight digits, or digits with a to f, are
              hexadecimal as "Entry point returned" writes them; otherwise
              decimal, -1 allowed), a UEFI status name (EFI_NOT_FOUND or
              NOT_FOUND, any case), or null. A number beyond 32 bits is
              refused as out of range.
  guid GUID   A GUID as uuidgen prints it
              (6c0a7e5b-2f1d-4c3e-9a41-5d2b7c1083e4) in the GUID map
              file's form ({0x6c0a7e5b, 0x2f1d, 0x4c3e, 0x9a, 0x41, ...}),
              or the map file's form, read as the registry reads it, back
              in uuidgen's. The fields are UEFI's: Data1, Data2, Data3,
              then the eight bytes of Data4.
              Exit status 0, or 1 when the map file's form given reads as
              the all-zero GUID.

Options:
  --json        JSON instead of plain aligned text.
  --timeout MS  How long grants waits for the semaphore (default 1000),
                and partitions for the storage service (default 10000).
  --version     The version of this command and of the loaded library.
  -h, --help    This text.

A command line that cannot be understood gives exit status 64.
)";

// Reports a command line error and returns the exit status for it, so that callers can write
// "return usage(...)". A problem text that is followed by a detail ends in a space: "unknown
// option " with "--foo" prints "tamblirox-inspect: unknown option --foo".
int usage(std::FILE *err, const char *problem, std::string_view detail = {}) {
    // The precision form is needed because a string_view need not end in a NUL.
    std::fprintf(err, "tamblirox-inspect: %s%.*s\n", problem, static_cast<int>(detail.size()),
                 detail.data());
    std::fputs("usage: tamblirox-inspect [--json] [--timeout MS] COMMAND [ARGUMENTS]\n"
               "       tamblirox-inspect --help | --version\n",
               err);
    return kUsageStatus;
}

// A whole number of milliseconds from 1 to 10 minutes.
bool parse_timeout(const char *text, std::optional<std::chrono::milliseconds> &timeout) {
    char *end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise refuse a good number.
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    // end == text means that no digits were found, and a character left at end means trailing
    // text: "500ms" stops at the "m" and is refused. The upper limit is 10 * 60 * 1000 = 600000.
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 600000) {
        return false;
    }
    // Written only on success. Without the option the optional stays empty, which tells an absent
    // timeout from a given one.
    timeout = std::chrono::milliseconds(value);
    return true;
}

} // namespace

// Sorts the arguments into options, command and command arguments in one pass, and only then runs
// the command, so "grants --json" and "--json grants" mean the same. The result is the process's
// exit status.
int run(int argc, const char *const *argv, std::FILE *out, std::FILE *err) {
    Options options;
    std::string command;
    // Set by the first "--"; whatever follows is then taken as command or argument, even when it
    // starts with a dash.
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // "-1" is a result to explain, not an option.
        const bool negative_number =
            argument.size() > 1 && argument[0] == '-' && argument[1] >= '0' && argument[1] <= '9';
        // The order matters: the empty case is tested before front(), which must not be called on
        // an empty view. A lone "-" counts as an argument, and negative_number looks only at the
        // character after the dash.
        if (options_end || argument.empty() || argument.front() != '-' || argument == "-" ||
            negative_number) {
            // The first such word names the command, later ones are its arguments in the order
            // given.
            if (command.empty()) {
                command = argument;
            } else {
                options.arguments.emplace_back(argument);
            }
        } else if (argument == "--") {
            // The "--" itself is dropped, but a second one is kept as an argument. In "explain --
            // --json" the command receives "--json" as its argument and the output stays plain.
            options_end = true;
        } else if (argument == "--help" || argument == "-h") {
            // Returns from inside the loop, so later words are not looked at: "--help --foo"
            // prints the help, while "--foo --help" is a usage error.
            std::fputs(kHelp, out);
            return 0;
        } else if (argument == "--version") {
            // The first version is fixed when this command is built, the second is asked of the
            // library at run time, so the two can differ.
            std::fprintf(out, "tamblirox-inspect %s\nlibtamblirox.so.1 %s (loaded)\n",
                         TAMBLIROX_VERSION_STRING, getTambliroxVersion());
            return 0;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "--timeout" || argument.starts_with("--timeout=")) {
            // "--timeout 500" takes the next word and steps i past it; "--timeout=500" points just
            // behind the equals sign. As the last word, "--timeout" gives null. argv is used
            // instead of the view because strtoll needs a NUL-terminated string.
            const char *value = argument == "--timeout" ? (i + 1 < argc ? argv[++i] : nullptr)
                                                        : argv[i] + std::strlen("--timeout=");
            // Null is tested first, since parse_timeout reads the text without checking. In
            // "--timeout --json" the second word is taken as the value and refused here. When the
            // option is given twice, the later value replaces the earlier one.
            if (value == nullptr || !parse_timeout(value, options.timeout)) {
                return usage(err, "--timeout wants milliseconds from 1 to 600000");
            }
        } else {
            // Options are matched whole, so an abbreviation such as "--js" ends up here.
            return usage(err, "unknown option ", argument);
        }
    }
    if (command == "grants") {
        // Extra arguments are refused before the command starts, so a mistyped line does not touch
        // the semaphore.
        return options.arguments.empty() ? run_grants(options, out, err)
                                         : usage(err, "grants takes no arguments");
    }
    // For map, explain and guid the arguments are handed on uncounted; only grants and partitions
    // are checked for them here.
    if (command == "map") {
        return run_map(options, out, err);
    }
    if (command == "explain") {
        return run_explain(options, out, err);
    }
    if (command == "guid") {
        return run_guid(options, out, err);
    }
    if (command == "partitions") {
        return options.arguments.empty() ? run_partitions(options, out, err)
                                         : usage(err, "partitions takes no arguments");
    }
    // Reached when no known name matched; an empty command gets its own message, because there is
    // no name to quote.
    return command.empty() ? usage(err, "no command given")
                           : usage(err, "unknown command ", command);
}

} // namespace tbx::inspect
