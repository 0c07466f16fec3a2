// The checks of a map file. The scan gives the line numbers and the lines
// the reader refuses; the dictionary that the library's reader loads is the
// content the registry works with, and the libraries are opened with the
// dynamic loader the way the registry opens them (RTLD_LAZY, name as is).
#include "map_check.h"

#include "file_kind.h"
#include "map_scan.h"
#include "os/files.h"
#include "printable_text.h"
#include "tamblirox.h"
#include "util/unique_fd.h"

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
#include <map>
#include <memory>
#include <set>
#include <string_view>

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
    std::fflush(stderr);
    const util::UniqueFd saved(dup(STDERR_FILENO));
    const util::UniqueFd sink(os::open("/dev/null", O_WRONLY | O_CLOEXEC));
    const bool silenced = saved && sink && dup2(sink.get(), STDERR_FILENO) >= 0;
    Dictionary map(quor_iniparser_load(path));
    if (silenced) {
        std::fflush(stderr);
        dup2(saved.get(), STDERR_FILENO);
    }
    return map;
}

// The loaded dictionary read once, slot by slot as its own queries read it
// (a section is a key without ':'): its sections in the order the reader
// lists them, and every key's value. Each of its queries visits every
// slot, so one per key would make a check grow with the square of the file.
class LoadedMap {
  public:
    explicit LoadedMap(const dictionary &map) {
        for (int32_t slot = 0; slot < map.capacity; ++slot) {
            const char *key = map.keys[slot];
            if (key == nullptr) {
                continue;
            }
            values_.emplace(key, map.values[slot]);
            if (std::strchr(key, ':') == nullptr) {
                sections_.emplace_back(key);
            }
        }
    }

    [[nodiscard]] const std::vector<std::string> &sections() const { return sections_; }
    [[nodiscard]] bool has(std::string_view key) const { return values_.contains(key); }
    // The key's value; null when it has none or is not there.
    [[nodiscard]] const char *value(std::string_view key) const {
        const auto found = values_.find(key);
        return found == values_.end() ? nullptr : found->second;
    }

  private:
    std::vector<std::string> sections_;
    std::map<std::string, const char *, std::less<>> values_;
};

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
    const char *value(std::string_view section, const char *key) const {
        return map_.value(reader_key(section, key));
    }
    int line_of(std::string_view section, const char *key) const {
        return scan_.key_line(reader_key(section, key));
    }
    void check_guid(const std::string &section, int line, const char *text);
    void check_library(const std::string &section, int line);
    void check_keys(const std::string &section);
    // Calls visit(first line, line in effect) once per key of the section,
    // in the order the keys first appear.
    template <typename Visit> void for_each_key(const std::string &section, Visit &&visit);

    const MapScan &scan_;
    const LoadedMap map_;
    MapReport &report_;
    std::map<std::array<unsigned char, sizeof(GUID)>, std::string> guids_; // section of each GUID
};

void Checker::check_unseen_lines() {
    std::set<std::string> unlisted;
    std::set<std::string> outside;
    // Keys before any header are stored as the keys of a section "[]".
    const bool empty_section = map_.has("");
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
    for (const std::string &section : map_.sections()) {
        if (section == kVariablesSection) {
            continue;
        }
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
            if (strcasecmp(section.c_str(), kVariablesSection) == 0) {
                message += " (the configuration section is spelt \"Variables\")";
            }
            add(line, section, "no-guid", std::move(message));
        } else {
            check_guid(section, line_of(section, "GUID"), guid);
            check_library(section, line);
        }
        check_keys(section);
    }
}

void Checker::check_guid(const std::string &section, int line, const char *text) {
    GUID guid;
    stringToGUID(&guid, text);
    static constexpr GUID kZero{};
    if (std::memcmp(&guid, &kZero, sizeof guid) == 0) {
        add(line, section, "zero-guid",
            "GUID " + quoted(text) +
                " reads as the all-zero GUID: the section matches only a search for that GUID");
        return;
    }
    std::array<unsigned char, sizeof(GUID)> bytes{};
    std::memcpy(bytes.data(), &guid, sizeof guid);
    const auto [seen, first_time] = guids_.try_emplace(bytes, section);
    if (!first_time) {
        const std::string &first = seen->second;
        add(line, section, "duplicate-guid",
            "the GUID is also carried by section " + quoted(first) + " (line " +
                std::to_string(scan_.section_line(first)) +
                "): a lookup uses only that one, passthrough commands go to both");
    }
}

void Checker::check_library(const std::string &section, int line) {
    if (value(section, "INIT") == nullptr) {
        add(line, section, "no-init", "no \"INIT\" key: the library can never be loaded");
    }
    struct stat info {};
    if (section.find('/') != std::string::npos &&
        os::fstatat(AT_FDCWD, section.c_str(), &info, 0) != 0 && errno == ENOENT) {
        add(line, section, "library-missing", "the library does not exist");
        return;
    }
    dlerror();
    const std::unique_ptr<void, LibraryClose> library(dlopen(section.c_str(), RTLD_LAZY));
    if (library == nullptr) {
        const char *reason = dlerror();
        add(line, section, "library-unloadable",
            "the library cannot be opened: " + printable(reason != nullptr ? reason : "unknown"));
        return;
    }
    for (const char *key : kEntryPointKeys) {
        const char *name = value(section, key);
        if (name != nullptr && dlsym(library.get(), name) == nullptr) {
            add(line_of(section, key), section, "entry-point-missing",
                std::string(key) + " entry point " + quoted(name) +
                    " is not exported by the library, so loading it fails");
        }
    }
}

template <typename Visit> void Checker::for_each_key(const std::string &section, Visit &&visit) {
    std::set<std::string_view> seen;
    for (const std::size_t index : scan_.section_keys(section)) {
        const MapLine &line = scan_.lines[index];
        if (seen.insert(line.full_key).second) {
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
        const char *text = map_.value(line.full_key);
        report_.variables.push_back({in_effect, line.key, text != nullptr ? text : ""});
    });
}

// Reads the whole of the file open at fd, which must be a regular file (a
// FIFO or a device would be read from what others write, or never end);
// false with error set otherwise.
bool read_regular_file(int fd, std::string &text, std::string &error) {
    struct stat info {};
    if (os::fstat(fd, &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        error = std::string("not a regular file (") + file_kind(info.st_mode) + ")";
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t length = os::read(fd, buffer, sizeof buffer);
        if (length > 0) {
            text.append(buffer, static_cast<std::size_t>(length));
        } else if (length == 0) {
            return true;
        } else if (errno != EINTR) {
            error = std::strerror(errno);
            return false;
        }
    }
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
    const util::UniqueFd file(os::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    std::string text;
    if (!file) {
        report.error = std::strerror(errno);
        return report;
    }
    if (!read_regular_file(file.get(), text, report.error)) {
        return report;
    }
    report.readable = true;
    const MapScan scan = scan_map_text(text);
    add_refused_lines(scan, report);
    // The reader reads the very file that was checked, through this
    // process's descriptor of it, where /proc shows it.
    const std::string same_file = "/proc/self/fd/" + std::to_string(file.get());
    const Dictionary map =
        load_quietly(access(same_file.c_str(), R_OK) == 0 ? same_file.c_str() : path.c_str());
    report.loaded = map != nullptr;
    if (map == nullptr) {
        if (report.problems.empty()) {
            report.problems.push_back(
                {0, std::nullopt, "file-refused", "the reader cannot load the file"});
        }
        return report;
    }
    Checker checker(scan, *map, report);
    checker.check_unseen_lines();
    checker.check_sections();
    checker.list_variables();
    std::stable_sort(report.problems.begin(), report.problems.end(),
                     [](const MapFinding &a, const MapFinding &b) { return a.line < b.line; });
    return report;
}

} // namespace tbx::inspect
