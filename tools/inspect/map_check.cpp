// The checks of a map file. The scan gives the line numbers and the lines
// the reader refuses; the dictionary that the library's reader loads is the
// content the registry works with, and the libraries are opened with the
// dynamic loader the way the registry opens them (RTLD_LAZY, name as is).
#include "map_check.h"

#include "map_scan.h"
#include "printable_text.h"
#include "tamblirox.h"
#include "unique_fd.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

namespace tbx::inspect {
namespace {

// Builds a report by setting two views of one map file side by side: the line scan, which knows
// positions, and the loaded dictionary, which knows the stored values. check_map_file scans first,
// turns refused lines into findings, then loads the dictionary; only when that succeeds does a
// Checker run, appending to the same report. Its section pass remembers the GUIDs met so far, so a
// duplicate can point back to an earlier section. The findings are put in line order last, and the
// exit status is read off the finished report.
constexpr std::array<const char *, 4> kEntryPointKeys = {"INIT", "CLEAN", "REFRESH", "CMD"};
// check_keys compares with these exactly, case included, so "Guid" is reported as unknown.
constexpr std::array<const char *, 6> kLibraryKeys = {"GUID",    "INIT", "CLEAN",
                                                      "REFRESH", "CMD",  "UNLOAD_IF_NO_PROTO"};
constexpr const char *kVariablesSection = "Variables";

// unique_ptr does not call its deleter for null, so a refused file needs no special care here.
struct DictionaryFree {
    void operator()(dictionary *map) const { quor_iniparser_freedict(map); }
};
using Dictionary = std::unique_ptr<dictionary, DictionaryFree>;

struct LibraryClose {
    void operator()(void *library) const { dlclose(library); }
};

// Loads path with the library's reader, whose own messages on the standard
// error stream are kept back: the report gives the same with line numbers.
Dictionary load_quietly(const char *path) {
    // Text already buffered must go out before descriptor 2 is redirected, or it would be lost in
    // /dev/null.
    std::fflush(stderr);
    const UniqueFd saved(dup(STDERR_FILENO));
    const UniqueFd sink(open("/dev/null", O_WRONLY | O_CLOEXEC));
    // Without both descriptors the load still goes ahead, only with its messages visible. The
    // redirection affects the whole process, so what another thread writes to standard error
    // meanwhile is lost too.
    const bool silenced = saved && sink && dup2(sink.get(), STDERR_FILENO) >= 0;
    Dictionary map(quor_iniparser_load(path));
    if (silenced) {
        // Flushed while descriptor 2 still leads to /dev/null; after the restore, buffered
        // messages would reach the real stream.
        std::fflush(stderr);
        dup2(saved.get(), STDERR_FILENO);
    }
    return map;
}

class Checker {
  public:
    Checker(const MapScan &scan, const dictionary &map, MapReport &report)
        : scan_(scan), map_(map), report_(report) {}

    // Headers and keys that the registry never sees.
    void check_unseen_lines();
    void check_sections();
    void list_variables();

  private:
    void add(int line, std::optional<std::string> section, const char *kind, std::string message) {
        report_.problems.push_back({line, std::move(section), kind, std::move(message)});
    }
    // The null default lets callers tell an absent key from one with an empty value.
    const char *value(std::string_view section, const char *key) const {
        return quor_iniparser_getstring(&map_, reader_key(section, key).c_str(), nullptr);
    }
    // Gives the last line that sets the key, the one whose value is in effect, so a finding points
    // at the line to edit.
    int line_of(std::string_view section, const char *key) const {
        return scan_.key_line(reader_key(section, key));
    }
    void check_guid(const std::string &section, int line, const char *text);
    void check_library(const std::string &section, int line);
    void check_keys(const std::string &section);
    // Calls visit(first line, line in effect) once per key of the section,
    // in the order the keys first appear.
    template <typename Visit> void for_each_key(const std::string &section, Visit &&visit);

    // Only references are kept: the scan, the dictionary and the report must outlive the checker.
    const MapScan &scan_;
    const dictionary &map_;
    MapReport &report_;
    // Holds the first section of each GUID; check_guid leaves out all-zero GUIDs and duplicates.
    std::vector<std::pair<GUID, std::string>> guids_; // section of each GUID seen
};

void Checker::check_unseen_lines() {
    std::set<std::string> unlisted;
    std::set<std::string> outside;
    // Keys before any header are stored as the keys of a section "[]".
    const bool empty_section = quor_iniparser_find_entry(&map_, "") != 0;
    // The sets report each name once. The insert stands last in each condition, so a name is
    // recorded only when it is reported. A section is shown at its first header, a stray key at
    // the last line that sets it. If an empty-named section exists, stray keys are not reported
    // here, and check_sections reports that section instead.
    for (const MapLine &line : scan_.lines) {
        if (line.kind == MapLine::Kind::kSection && line.section.find(':') != std::string::npos &&
            unlisted.insert(line.section).second) {
            add(line.number, line.section, "section-not-listed",
                "the name holds \":\", so the reader does not list the section and the registry "
                "never uses it");
        } else if (line.kind == MapLine::Kind::kKey && !line.in_section && !empty_section &&
                   outside.insert(line.full_key).second) {
            add(scan_.key_line(line.full_key), std::nullopt, "key-outside-section",
                "key " + quoted(line.key) +
                    " comes before any section header; the registry never uses it");
        }
    }
}

void Checker::check_sections() {
    const int32_t sections = quor_iniparser_getnsec(&map_);
    for (int32_t index = 0; index < sections; ++index) {
        const std::string section = quor_iniparser_getsecname(&map_, index);
        if (section == kVariablesSection) {
            continue;
        }
        // Counted before the checks, so sections with an empty name or no GUID are included;
        // "Variables" is not.
        ++report_.library_sections;
        const int line = scan_.section_line(section);
        if (section.empty()) {
            add(line, section, "empty-section-name",
                "the section has an empty name: the plain lookup passes it over");
            continue;
        }
        const char *guid = value(section, "GUID");
        if (guid == nullptr) {
            std::string message = "no \"GUID\" key: every search passes this section over";
            // The exact spelling was skipped above, so a match here is a variant such as
            // "variables", which is treated as a library section.
            if (strcasecmp(section.c_str(), kVariablesSection) == 0) {
                message += " (the configuration section is spelt \"Variables\")";
            }
            add(line, section, "no-guid", std::move(message));
        } else {
            check_guid(section, line_of(section, "GUID"), guid);
            check_library(section, line);
        }
        // Runs with or without a GUID, whereas the library is examined only for sections that have
        // one.
        check_keys(section);
    }
}

void Checker::check_guid(const std::string &section, int line, const char *text) {
    GUID guid;
    stringToGUID(&guid, text);
    static constexpr GUID kZero{};
    // Returns before the duplicate search, so two all-zero sections each get this finding and
    // neither is called a duplicate.
    if (std::memcmp(&guid, &kZero, sizeof guid) == 0) {
        add(line, section, "zero-guid",
            "GUID " + quoted(text) +
                " reads as the all-zero GUID: the section matches only a search for that GUID");
        return;
    }
    // Compares converted values, not text, so spellings that convert to the same bytes count as
    // equal. As duplicates are not stored, a third section with the GUID also points to the first,
    // not to the second.
    for (const auto &[seen, first] : guids_) {
        if (std::memcmp(&seen, &guid, sizeof guid) == 0) {
            add(line, section, "duplicate-guid",
                "the GUID is also carried by section " + quoted(first) + " (line " +
                    std::to_string(scan_.section_line(first)) +
                    "): a lookup uses only that one, passthrough commands go to both");
            return;
        }
    }
    guids_.emplace_back(guid, section);
}

void Checker::check_library(const std::string &section, int line) {
    // Does not return, so one section can be reported both for a missing INIT key and for a
    // missing library.
    if (value(section, "INIT") == nullptr) {
        add(line, section, "no-init", "no \"INIT\" key: the library can never be loaded");
    }
    struct stat info {};
    // A name without a slash is searched for by the dynamic loader, so stat could not tell whether
    // it exists. Failures other than ENOENT are left for dlopen to explain.
    if (section.find('/') != std::string::npos && stat(section.c_str(), &info) != 0 &&
        errno == ENOENT) {
        add(line, section, "library-missing", "the library does not exist");
        return;
    }
    // Clears an earlier error, so that the text read after a failure belongs to this dlopen.
    // Opening a library runs its constructors in this process.
    dlerror();
    const std::unique_ptr<void, LibraryClose> library(dlopen(section.c_str(), RTLD_LAZY));
    if (library == nullptr) {
        // dlerror clears the message as it returns it, so the result is kept; a second call would
        // give null.
        const char *reason = dlerror();
        add(line, section, "library-unloadable",
            "the library cannot be opened: " + printable(reason != nullptr ? reason : "unknown"));
        return;
    }
    for (const char *key : kEntryPointKeys) {
        const char *name = value(section, key);
        // Absent keys are passed over. dlsym on a handle also searches the library's dependencies,
        // so a name found there counts as present. The finding goes to the key's line, not to the
        // header's.
        if (name != nullptr && dlsym(library.get(), name) == nullptr) {
            add(line_of(section, key), section, "entry-point-missing",
                std::string(key) + " entry point " + quoted(name) +
                    " is not exported by the library, so loading it fails");
        }
    }
}

template <typename Visit> void Checker::for_each_key(const std::string &section, Visit &&visit) {
    std::set<std::string> seen;
    for (const MapLine &line : scan_.lines) {
        if (line.kind == MapLine::Kind::kKey && line.in_section && line.section == section &&
            seen.insert(line.full_key).second) {
            visit(line, scan_.key_line(line.full_key));
        }
    }
}

void Checker::check_keys(const std::string &section) {
    for_each_key(section, [this, &section](const MapLine &line, int in_effect) {
        const bool known = std::any_of(kLibraryKeys.begin(), kLibraryKeys.end(),
                                       [&line](const char *key) { return line.key == key; });
        if (!known) {
            add(in_effect, section, "unknown-key",
                "unknown key " + quoted(line.key) + ": the registry ignores it");
        }
    });
}

void Checker::list_variables() {
    for_each_key(kVariablesSection, [this](const MapLine &line, int in_effect) {
        // The scan keeps no values, so the text comes from the dictionary. The empty default keeps
        // a null pointer from reaching the std::string of the report.
        const char *text = quor_iniparser_getstring(&map_, line.full_key.c_str(), "");
        report_.variables.push_back({in_effect, line.key, text});
    });
}

// Needs the scan alone, so it can explain a refusal even when there is no dictionary. A syntax
// error is a finding even if the file still loads.
void add_refused_lines(const MapScan &scan, MapReport &report) {
    for (const MapLine &line : scan.lines) {
        if (line.kind == MapLine::Kind::kTooLong) {
            report.problems.push_back(
                {line.number, std::nullopt, "line-too-long",
                 "the line is longer than 1022 characters: the reader refuses the whole file"});
        } else if (line.kind == MapLine::Kind::kNulByte) {
            report.problems.push_back(
                {line.number, std::nullopt, "nul-byte",
                 "the line holds a NUL byte, which ends its text before the newline: the reader "
                 "refuses the whole file (its message calls the line too long)"});
        } else if (line.kind == MapLine::Kind::kSyntaxError) {
            std::string message = "neither a section header nor a key line: " + quoted(line.text) +
                                  "; the reader skips it";
            if (line.ends_load) {
                message += ", and as no stored line follows, refuses the whole file";
            }
            report.problems.push_back({line.number,
                                       line.in_section ? std::optional(line.section) : std::nullopt,
                                       "syntax-error", message});
        }
    }
}

} // namespace

int MapReport::exit_status() const {
    // Tested first because an unreadable file has no findings and would otherwise count as sound.
    if (!readable) {
        return 2;
    }
    return problems.empty() ? 0 : 1;
}

MapReport check_map_file(const std::string &path) {
    MapReport report;
    report.path = path;
    int error = 0;
    const std::optional<MapScan> scan = scan_map_file(path.c_str(), error);
    if (!scan) {
        report.error = std::strerror(error);
        return report;
    }
    report.readable = true;
    add_refused_lines(*scan, report);
    const Dictionary map = load_quietly(path.c_str());
    report.loaded = map != nullptr;
    if (map == nullptr) {
        // Keeps a refused file from ending with an empty problem list, and so with status 0, when
        // the scan found nothing to blame.
        if (report.problems.empty()) {
            report.problems.push_back(
                {0, std::nullopt, "file-refused", "the reader cannot load the file"});
        }
        return report;
    }
    Checker checker(*scan, *map, report);
    checker.check_unseen_lines();
    checker.check_sections();
    checker.list_variables();
    // Stability keeps findings on one line in the order they were made: "no-init" stays ahead of
    // "library-missing" for the same header.
    std::stable_sort(report.problems.begin(), report.problems.end(),
                     [](const MapFinding &a, const MapFinding &b) { return a.line < b.line; });
    return report;
}

} // namespace tbx::inspect
