// This program's own QWIL_CheckAndMountPartition, which the library's calls
// reach before the stand-in's; it forwards unless told what to answer.
#include "mount_answer_probe.h"

#include "qwil_client.h"

#include <atomic>
#include <cstring>
#include <dlfcn.h>

namespace {

std::atomic<const char *> g_answer{nullptr};

using MountFunction = char *(*)(const char *, int32_t);

} // namespace

extern "C" char *QWIL_CheckAndMountPartition(const char *label, int32_t mode) {
    if (const char *answer = g_answer.load(); answer != nullptr) {
        return strdup(answer);
    }
    static const auto next =
        reinterpret_cast<MountFunction>(dlsym(RTLD_NEXT, "QWIL_CheckAndMountPartition"));
    return next(label, mode);
}

namespace tbx::test {

void answer_mounts_with(const char *root) {
    g_answer = root;
}

} // namespace tbx::test
