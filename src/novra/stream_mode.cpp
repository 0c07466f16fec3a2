// fopen's reading of a mode: the first letter chooses reading, writing or
// appending; "+" makes it both; "x" and "e" add O_EXCL and O_CLOEXEC; the
// rest ("b", ",ccs=...") does not change the open.
#include "novra/stream_mode.h"

#include <fcntl.h>

namespace tbx::novra {

std::optional<int> stream_open_flags(const char *mode) noexcept {
    int flags = 0;
    switch (mode[0]) {
    case 'r':
        flags = O_RDONLY;
        break;
    case 'w':
        flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        return std::nullopt;
    }
    for (const char *option = mode + 1; *option != '\0' && *option != ','; ++option) {
        if (*option == '+') {
            flags = (flags & ~O_ACCMODE) | O_RDWR;
        } else if (*option == 'x') {
            flags |= O_EXCL;
        } else if (*option == 'e') {
            flags |= O_CLOEXEC;
        }
    }
    return flags;
}

} // namespace tbx::novra
