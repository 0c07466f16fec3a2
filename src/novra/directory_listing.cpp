// Listing subdirectories by the type that each directory entry reports,
// with their names converted to wide text in 4096-byte buffers.
#include "novra/directory_listing.h"

#include "os/directories.h"
#include "util/malloc_ptr.h"

#include <cstdlib>
#include <cstring>

namespace tbx::novra {
namespace {

constexpr size_t kNameBufferSize = 4096;

} // namespace

uint32_t list_subdirectories(DIR *directory, DirListNode **list_out) noexcept {
    uint32_t result = EFI_SUCCESS;
    // The stream is this call's own, which makes readdir safe here.
    while (const dirent *entry = os::readdir(directory)) {
        if (entry->d_type != DT_DIR) {
            continue;
        }
        const size_t length = std::strlen(entry->d_name);
        if ((length + 1) * sizeof(wchar_t) >= kNameBufferSize) {
            break;
        }
        util::MallocPtr<wchar_t> name(static_cast<wchar_t *>(std::calloc(kNameBufferSize, 1)));
        if (name == nullptr) {
            break;
        }
        const size_t converted = std::mbstowcs(name.get(), entry->d_name, length);
        if (converted == static_cast<size_t>(-1) || converted == 0) {
            continue;
        }
        auto *node = static_cast<DirListNode *>(std::calloc(1, sizeof(DirListNode)));
        if (node == nullptr) {
            result = EFI_OUT_OF_RESOURCES;
            break;
        }
        node->name = name.release();
        node->next = *list_out;
        *list_out = node;
    }
    (void)os::closedir(directory);
    return result;
}

} // namespace tbx::novra
