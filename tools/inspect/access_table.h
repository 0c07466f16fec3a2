// The shared access table read from a copy of its segment, in the layout of
// AccessControlSharedMem, with the breaches of its rules that can explain a
// refused grant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tbx::inspect {

struct TableEntry {
    unsigned index;
    std::string label;       // the bytes up to the first NUL (all 8 when none)
    std::string mount_point; // likewise, of the 64
    uint32_t access_type;    // 0 read-only, 1 read-write
    uint32_t ref_count;
};

struct AccessTableView {
    uint32_t part_count = 0;
    std::vector<TableEntry> entries; // those in use, at most 10
    std::vector<std::string> problems;
};

// segment holds at least the whole table.
AccessTableView read_access_table(const std::vector<unsigned char> &segment);

// The label as lock files are named from it: ASCII letters lowered.
std::string lowered_label(std::string_view label);

} // namespace tbx::inspect
