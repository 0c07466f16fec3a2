// What the results of libtamblirox's calls mean, family by family, and
// which calls give each one and why, in the words of a user who has just
// met one: the UEFI status values of the passthrough dispatch and the file
// operations (with the standard UEFI names of the statuses a protocol
// library may pass back), the registry's 0, -1 and -2, the storage
// session's, catalogue's and unmount's codes, the access control's 0, 1 and
// null, the transfer packets' -1, and the storage service's own results
// that calls hand on unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tbx::inspect {

struct ResultCause {
    const char *calls; // the calls that give the result, comma-separated
    const char *why;   // when and why, with the messages to look for
};

struct ResultMeaning {
    const char *family;           // "UEFI status", "registry", ...
    std::optional<uint32_t> bits; // the value's 32 bits; none: the null pointer
    std::string written;          // how the family writes it: "0x8000000e", "-1", "null"
    const char *name;             // the header's or UEFI's name, or null
    const char *summary;          // what it means, in a few words
    std::vector<ResultCause> causes;
};

// A result as typed: a number (0x hexadecimal; eight digits or digits
// with a to f, hexadecimal without the prefix; otherwise decimal, a minus
// sign allowed), a UEFI status name with or without "EFI_" in any letter
// case, or "null". Nothing when the text is none of these; out_of_range
// then says whether it is a number too large for 32 bits.
struct ResultQuery {
    std::optional<uint32_t> bits; // none: the null pointer
};
std::optional<ResultQuery> parse_result(std::string_view text, bool &out_of_range);
// The query as shown: "0x8000000e", or "null".
std::string query_text(const ResultQuery &query);

// Every meaning of the value in the families that give it, in the order
// of the catalogue (UEFI statuses first), then the storage service's codes
// that calls hand on (every value but 0 and null).
std::vector<ResultMeaning> meanings_of(const ResultQuery &query);

} // namespace tbx::inspect
