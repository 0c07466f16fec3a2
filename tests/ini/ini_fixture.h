// Loading INI texts in the reader's tests: each text is written to a
// scratch file in the sandbox's private /tmp and loaded from there.
#pragma once

#include "tamblirox.h"

#include <cstdio>
#include <memory>
#include <string>

namespace tbx::test {

inline constexpr const char *kIniPath = "/tmp/test.ini";

struct FreeDictionary {
    void operator()(dictionary *d) const { quor_iniparser_freedict(d); }
};
using Dictionary = std::unique_ptr<dictionary, FreeDictionary>;

// Loads text from kIniPath; *messages (when given) receives what the loader
// wrote to the standard error stream.
Dictionary load_text(const std::string &text, std::string *messages = nullptr);

// What print(d, stream) writes, e.g. printed(quor_iniparser_dump, d).
std::string printed(void (*print)(const dictionary *, FILE *), const dictionary *d);

} // namespace tbx::test
