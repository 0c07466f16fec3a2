// The registry's view of the map file: while the reader hands out the same
// load of the file, the sections read from it last time serve again.
#include "guid_map_file.h"

#include "guid_map.h"

#include "iniparser/map_file.h"

#include <mutex>

namespace tbx::registry {
namespace {

std::mutex g_last_mutex;
std::shared_ptr<const GuidMap> g_last; // guarded by g_last_mutex

} // namespace

std::shared_ptr<const GuidMap> load_guid_map() noexcept {
    std::shared_ptr<const dictionary> entries = iniparser::load_map_file();
    if (entries == nullptr) {
        return nullptr;
    }
    std::shared_ptr<const GuidMap> last;
    {
        std::lock_guard lock(g_last_mutex);
        last = g_last;
    }
    if (last != nullptr && &last->entries() == entries.get()) {
        return last;
    }
    std::shared_ptr<const GuidMap> map = GuidMap::of(std::move(entries));
    std::lock_guard lock(g_last_mutex);
    g_last = map; // the map it replaces is released after the lock
    return map;
}

} // namespace tbx::registry
