// tamblirox-inspect map [FILE]: the map file's check as a report. Exit
// status 0 when the file is sound, 1 when it has problems, 2 when it
// cannot be read.
#include "commands.h"
#include "json_writer.h"
#include "map_check.h"
#include "printable_text.h"
#include "text_table.h"

namespace tbx::inspect {
namespace {

// Checks one map file, prints the report as text or as a single JSON object, and returns the
// report's status. run_map settles the argument count before it touches a file. In text mode an
// unreadable file gives a message on err; in JSON mode the object on out carries the error
// instead, so write_json handles that case and write_text expects a readable report. Text output
// passes paths, section names and variables through printable, while the JSON side hands over the
// raw strings and leaves escaping to the writer.
constexpr const char *kDefaultMapFile = "/etc/uefi_guid_map";

std::string counted(std::size_t count, const char *singular, const char *plural) {
    // Only 1 takes the singular: "0 problems", "1 problem", "2 problems".
    return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

void write_text(const MapReport &report, std::FILE *out) {
    const std::string contents =
        counted(report.library_sections, "library section", "library sections") + ", " +
        counted(report.variables.size(), "variable", "variables");
    const std::string path = printable(report.path);
    // A refused file is tested first and shown without its contents, because the section and
    // variable counts stay at zero when no dictionary was loaded.
    if (!report.loaded) {
        std::fprintf(out, "%s: refused by the reader (%s)\n", path.c_str(),
                     counted(report.problems.size(), "problem", "problems").c_str());
    } else if (report.problems.empty()) {
        std::fprintf(out, "%s: sound (%s)\n", path.c_str(), contents.c_str());
    } else {
        std::fprintf(out, "%s: %s (%s)\n", path.c_str(),
                     counted(report.problems.size(), "problem", "problems").c_str(),
                     contents.c_str());
    }
    if (!report.problems.empty()) {
        TextTable problems({"LINE", "SECTION", "PROBLEM"});
        for (const MapFinding &finding : report.problems) {
            // A "-" stands for no line or no section. A section with an empty name appears as
            // "[]", so the two cases remain distinct.
            problems.add_row({finding.line > 0 ? std::to_string(finding.line) : "-",
                              finding.section
                                  ? std::string("[").append(printable(*finding.section)).append("]")
                                  : "-",
                              finding.message});
        }
        std::fputc('\n', out);
        problems.write(out, 2);
    }
    if (!report.variables.empty()) {
        TextTable variables({"LINE", "NAME", "VALUE"});
        for (const MapVariable &variable : report.variables) {
            variables.add_row({std::to_string(variable.line), printable(variable.name),
                               printable(variable.value)});
        }
        std::fputs("\nVariables:\n", out);
        variables.write(out, 2);
    }
}

void write_json(const MapReport &report, std::FILE *out) {
    // The writer's destructor ends the document, on the early return as well, so the outer object
    // has to be closed on both paths.
    JsonWriter json(out);
    json.begin_object();
    json.field("file", report.path);
    json.field("readable", report.readable);
    if (!report.readable) {
        json.field("error", report.error);
        json.end_object();
        return;
    }
    json.field("loaded", report.loaded);
    // Also false for a refused file, since check_map_file gives such a file at least one problem.
    json.field("sound", report.problems.empty());
    json.field("librarySections", report.library_sections);
    json.key("problems");
    json.begin_array();
    for (const MapFinding &finding : report.problems) {
        json.begin_object();
        // Writes null rather than leaving the field out, so each problem has the same five fields.
        // For the section, null means none and "" an empty name.
        if (finding.line > 0) {
            json.field("line", finding.line);
        } else {
            json.null_field("line");
        }
        if (finding.section) {
            json.field("section", *finding.section);
        } else {
            json.null_field("section");
        }
        json.field("kind", finding.kind);
        json.field("message", finding.message);
        json.end_object();
    }
    json.end_array();
    json.key("variables");
    json.begin_array();
    for (const MapVariable &variable : report.variables) {
        json.begin_object();
        json.field("line", variable.line);
        json.field("name", variable.name);
        json.field("value", variable.value);
        json.end_object();
    }
    json.end_array();
    json.end_object();
}

} // namespace

int run_map(const Options &options, std::FILE *out, std::FILE *err) {
    if (options.arguments.size() > 1) {
        std::fputs("tamblirox-inspect: map takes at most one FILE\n", err);
        return kUsageStatus;
    }
    const MapReport report =
        check_map_file(options.arguments.empty() ? kDefaultMapFile : options.arguments.front());
    // JSON is chosen before readability is tested, because write_json reports an unreadable file
    // itself.
    if (options.json) {
        write_json(report, out);
    } else if (!report.readable) {
        std::fprintf(err, "tamblirox-inspect: cannot read %s: %s\n", printable(report.path).c_str(),
                     report.error.c_str());
    } else {
        write_text(report, out);
    }
    return report.exit_status();
}

} // namespace tbx::inspect
