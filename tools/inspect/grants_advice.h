// What the grants report finds wrong, as an exit status, and what to do
// about each finding, in plain words.
#pragma once

#include "grants_report.h"

#include <string>
#include <vector>

namespace tbx::inspect {

// Exit statuses of tamblirox-inspect grants beside 0.
inline constexpr int kGrantsUnreadable = 1; // no key for the table, or it cannot be read
// What needs a person: a grant or semaphore that the library does not take
// back by itself, a semaphore file that is none, a table that breaks its rules.
inline constexpr int kGrantsFindings = 2;

struct GrantsVerdict {
    int status = 0;
    std::vector<std::string> advice; // one paragraph per finding
};

GrantsVerdict judge_grants(const GrantsReport &report);

// "0x%08x" of the table's System V key.
std::string key_text(key_t key);

} // namespace tbx::inspect
