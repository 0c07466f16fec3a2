// The exported GUID text conversions.
#include "guid_text.h"
#include "util/cancellation_block.h"

#include <cstdlib>

extern "C" GUID *stringToGUID(GUID *out, const char *text) {
    const tbx::util::CancellationBlock no_cancel;
    *out = tbx::registry::parse_guid_text(text);
    return out;
}

extern "C" char *GUIDtoString(const GUID *guid) {
    const tbx::util::CancellationBlock no_cancel;
    if (guid == nullptr) {
        return nullptr;
    }
    auto *text = static_cast<char *>(std::malloc(tbx::registry::kGuidTextSize));
    if (text == nullptr) {
        return nullptr;
    }
    auto &buffer = *reinterpret_cast<char(*)[tbx::registry::kGuidTextSize]>(text);
    tbx::registry::format_guid_text(*guid, buffer);
    return text;
}
