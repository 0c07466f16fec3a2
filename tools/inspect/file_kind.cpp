/*
 * Turns a mode's file type bits into a phrase with its article; whatever passes none of the tests
 * is called a device.
 */
#include "file_kind.h"

#include <sys/stat.h>

namespace tbx::inspect {

const char *file_kind(mode_t mode) {
    return S_ISREG(mode)    ? "a regular file"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISDIR(mode)  ? "a directory"
           : S_ISLNK(mode)  ? "a symbolic link"
           : S_ISSOCK(mode) ? "a socket"
                            : "a device";
}

} // namespace tbx::inspect
