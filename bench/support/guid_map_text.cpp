// Builds GUID map files; GUIDs are written by the library's own text form.
#include "guid_map_text.h"

#include <cstdio>
#include <cstdlib>

namespace tbx::bench {

// Sections differ only by their index, which goes into the path, Data1 and the last byte of Data4:
// i = 3 gives libunused03.so with Data1 0x6e5d0003. The GUIDs stay distinct past 255, where the
// Data4 byte starts to repeat, because Data1 keeps counting.
std::vector<MapSection> unused_library_sections(int count) {
    std::vector<MapSection> sections;
    for (int i = 0; i < count; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "/usr/lib/tamblirox-bench/libunused%02d.so", i);
        // Zeroed first, since the bytes of Data4 between the first and the last are not set below.
        GUID guid{};
        guid.Data1 = 0x6e5d0000u + static_cast<uint32_t>(i);
        guid.Data2 = 0x00b1;
        guid.Data3 = 0x4e1f;
        guid.Data4[0] = 0x8a;
        guid.Data4[7] = static_cast<uint8_t>(i);
        sections.push_back({path,
                            guid,
                            {{"INIT", "UnusedInit"},
                             {"CLEAN", "UnusedClean"},
                             {"REFRESH", "UnusedRefresh"},
                             {"CMD", "UnusedCommand"}}});
    }
    return sections;
}

std::string guid_map_text(const std::vector<MapSection> &sections) {
    std::string text = "# protocol libraries\n";
    for (const MapSection &section : sections) {
        // The returned text is a heap block that this loop owns; it is freed once its characters
        // are copied into the result.
        char *guid_text = GUIDtoString(&section.guid);
        if (guid_text == nullptr) {
            std::fprintf(stderr, "benchmark set-up: GUIDtoString failed\n");
            std::exit(2);
        }
        text += "[" + section.library_path + "]\nGUID = " + guid_text + "\n";
        std::free(guid_text);
        for (const auto &[key, name] : section.entry_points) {
            text += key + " = " + name + "\n";
        }
    }
    return text;
}

} // namespace tbx::bench
