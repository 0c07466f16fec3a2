// Arbitrary text read as a GUID; what reads must write back and read again
// to the same 16 bytes.
#include "tamblirox.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    GUID guid;
    stringToGUID(&guid, text.c_str());
    char *written = GUIDtoString(&guid);
    if (written == nullptr || std::strlen(written) != 76) {
        std::abort();
    }
    GUID again;
    stringToGUID(&again, written);
    if (std::memcmp(&guid, &again, sizeof guid) != 0) {
        std::abort();
    }
    std::free(written);
    return 0;
}
