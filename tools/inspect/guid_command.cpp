// tamblirox-inspect guid GUID: a GUID as uuidgen prints it turned into the
// GUID map file's form, or the map file's form read as the registry reads
// it and turned back. Exit status 0, or 1 when a text in the map file's
// form reads as the all-zero GUID without being written as it.
#include "commands.h"
#include "guid_forms.h"
#include "json_writer.h"
#include "printable_text.h"

#include <cstring>

namespace tbx::inspect {
namespace {

bool is_zero(const GUID &guid) {
    static constexpr GUID kZero{};
    return std::memcmp(&guid, &kZero, sizeof guid) == 0;
}

void write_forms(const Options &options, const GUID &guid, bool to_map, std::FILE *out) {
    if (options.json) {
        JsonWriter json(out);
        json.begin_object();
        json.field("uuid", uuid_form(guid));
        json.field("map", map_form(guid));
        json.end_object();
    } else {
        std::fprintf(out, "%s\n", (to_map ? map_form(guid) : uuid_form(guid)).c_str());
    }
}

} // namespace

int run_guid(const Options &options, std::FILE *out, std::FILE *err) {
    if (options.arguments.size() != 1) {
        std::fputs("tamblirox-inspect: guid takes one GUID\n", err);
        return kUsageStatus;
    }
    const std::string &text = options.arguments.front();
    if (const std::optional<GUID> guid = parse_uuid_form(text)) {
        write_forms(options, *guid, true, out);
        return 0;
    }
    if (text.empty() || text.front() != '{') {
        std::fprintf(err,
                     "tamblirox-inspect: %s is not a GUID: give it as uuidgen prints it "
                     "(6c0a7e5b-2f1d-4c3e-9a41-5d2b7c1083e4) or as the map file writes it "
                     "({0x6c0a7e5b, 0x2f1d, 0x4c3e, 0x9a, 0x41, 0x5d, 0x2b, 0x7c, 0x10, 0x83, "
                     "0xe4})\n",
                     printable(text).c_str());
        return kUsageStatus;
    }
    GUID guid;
    stringToGUID(&guid, text.c_str());
    const std::string written = map_form(guid);
    if (written == text) {
        write_forms(options, guid, false, out);
        return 0;
    }
    if (is_zero(guid)) {
        std::fprintf(err,
                     "tamblirox-inspect: the registry reads %s as the all-zero GUID: the map "
                     "file's form is eleven numbers in braces, each 0x and hexadecimal digits, "
                     "separated by a comma and one space\n",
                     printable(text).c_str());
        return 1;
    }
    std::fprintf(err, "tamblirox-inspect: note: the map file's own form of this GUID is %s\n",
                 written.c_str());
    write_forms(options, guid, false, out);
    return 0;
}

} // namespace tbx::inspect
