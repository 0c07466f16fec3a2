// The exported helpers of the file operations: a stream's size and the
// recursive removals.
#include "novra/tree_removal.h"
#include "tamblirox.h"
#include "util/cancellation_block.h"

#include <cstdio>

extern "C" uint32_t getSize(FILE *stream) {
    const tbx::util::CancellationBlock no_cancel;
    if (stream == nullptr) {
        return 0;
    }
    const off_t position = ftello(stream);
    if (position < 0 || fseeko(stream, 0, SEEK_END) != 0) {
        return 0;
    }
    const off_t size = ftello(stream);
    if (size < 0 || fseeko(stream, position, SEEK_SET) != 0) {
        return 0;
    }
    return static_cast<uint32_t>(size);
}

extern "C" int32_t remove_force(const char *path) {
    const tbx::util::CancellationBlock no_cancel;
    return tbx::novra::remove_tree(path);
}

extern "C" int32_t remove_force_with_filter(const char *path, const char *filter) {
    const tbx::util::CancellationBlock no_cancel;
    return tbx::novra::remove_matching(path, filter);
}
