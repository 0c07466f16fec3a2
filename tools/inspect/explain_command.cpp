// tamblirox-inspect explain RESULT: what a result of the library's calls
// means in each family that gives it, which calls give it and why. Every
// 32-bit value has a meaning (the storage service's own results are handed
// on by some calls whatever they are), so the exit status is 0.
#include "commands.h"
#include "json_writer.h"
#include "printable_text.h"
#include "result_catalogue.h"
#include "text_wrap.h"

#include <strings.h>

#include <string>

namespace tbx::inspect {
namespace {

// "a UEFI status", "an access control result".
std::string with_article(const char *family) {
    // Only lower-case letters are tested, so the capital U of "UEFI status" falls through to "a",
    // as it is spoken, while "access control result" gets "an".
    const char first = family[0];
    const bool vowel = first == 'a' || first == 'e' || first == 'i' || first == 'o';
    return std::string(vowel ? "an " : "a ").append(family);
}

// "UEFI status" already ends in a noun of its own and stays as it is. A family called "access
// control" becomes "access control result".
std::string family_noun(const ResultMeaning &meaning) {
    const std::string family = meaning.family;
    return family == "UEFI status" ? family : family + " result";
}

// The heading is built as one string so that write_wrapped can break it at any point. With a name
// N, a value V and a summary S it reads "N (V), a UEFI status: S."; the full stop is added here,
// so the catalogue's summaries must come without one.
void write_meaning(const ResultMeaning &meaning, std::FILE *out) {
    // A null name must not reach std::string, whose constructor does not accept a null pointer;
    // such a meaning is headed by its value alone.
    std::string heading = meaning.name != nullptr
                              ? std::string(meaning.name).append(" (").append(meaning.written) + ")"
                              : meaning.written;
    heading.append(", ").append(with_article(family_noun(meaning).c_str()));
    heading.append(": ").append(meaning.summary).append(".");
    write_wrapped(out, heading, 0);
    // The reason is indented deeper than the calls, so that several causes stay apart without
    // blank lines.
    for (const ResultCause &cause : meaning.causes) {
        write_wrapped(out, cause.calls, 2);
        write_wrapped(out, cause.why, 6);
    }
}

// The value as typed and, when that differs, as the catalogue writes it.
std::string shown(const std::string &typed, const ResultQuery &query) {
    const std::string text = query_text(query);
    // Case is ignored, so 0XFF and 0xff count as the same spelling and the catalogue's form is
    // shown alone. Otherwise the typed text comes first, passed through printable because it is
    // raw user input.
    return strcasecmp(typed.c_str(), text.c_str()) == 0
               ? text
               : printable(typed).append(" (").append(text).append(")");
}

void write_text(const std::string &typed, const ResultQuery &query,
                const std::vector<ResultMeaning> &meanings, std::FILE *out) {
    if (meanings.size() > 1) {
        std::fprintf(out, "%s has %zu meanings, one in each family that gives it.\n",
                     shown(typed, query).c_str(), meanings.size());
    }
    for (const ResultMeaning &meaning : meanings) {
        // With several meanings the blank line also goes before the first, to part it from the
        // count line above. A single meaning has neither.
        if (meanings.size() > 1) {
            std::fputc('\n', out);
        }
        write_meaning(meaning, out);
    }
}

// Unlike the text report this leaves out what the user typed: "query" is the catalogue's spelling,
// so different ways to type one value give the same output.
void write_json(const ResultQuery &query, const std::vector<ResultMeaning> &meanings,
                std::FILE *out) {
    JsonWriter json(out);
    json.begin_object();
    json.field("query", query_text(query));
    json.key("meanings");
    json.begin_array();
    for (const ResultMeaning &meaning : meanings) {
        json.begin_object();
        json.field("family", meaning.family);
        json.field("value", meaning.written);
        // The key is written in both cases, so a reader can rely on finding it and need only test
        // for null.
        if (meaning.name != nullptr) {
            json.field("name", meaning.name);
        } else {
            json.null_field("name");
        }
        json.field("summary", meaning.summary);
        json.key("causes");
        json.begin_array();
        for (const ResultCause &cause : meaning.causes) {
            json.begin_object();
            json.field("calls", cause.calls);
            json.field("why", cause.why);
            json.end_object();
        }
        json.end_array();
        json.end_object();
    }
    json.end_array();
    json.end_object();
}

} // namespace

// Both argument checks return before anything goes to out, so a usage error leaves the report
// stream empty.
int run_explain(const Options &options, std::FILE *out, std::FILE *err) {
    if (options.arguments.size() != 1) {
        std::fputs("tamblirox-inspect: explain takes one RESULT (a number or a status name)\n",
                   err);
        return kUsageStatus;
    }
    const std::string &typed = options.arguments.front();
    bool out_of_range = false;
    const std::optional<ResultQuery> query = parse_result(typed, out_of_range);
    if (!query) {
        // Either format string takes exactly one %s, filled by the quoted argument; a change to
        // one must keep it so. The flag is read only here, once the query is known to be empty.
        std::fprintf(err,
                     out_of_range ? "tamblirox-inspect: %s is out of range: results are 32 bits "
                                    "(0 to 0xffffffff, or -2147483648 to -1)\n"
                                  : "tamblirox-inspect: %s is neither a number, a UEFI status "
                                    "name nor null\n",
                     quoted(typed).c_str());
        return kUsageStatus;
    }
    const std::vector<ResultMeaning> meanings = meanings_of(*query);
    if (options.json) {
        write_json(*query, meanings, out);
    } else {
        write_text(typed, *query, meanings, out);
    }
    return 0;
}

} // namespace tbx::inspect
