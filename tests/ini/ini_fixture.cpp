// Loading INI texts in the reader's tests.
#include "ini_fixture.h"

#include "test_files.h"

#include <cstdlib>

namespace tbx::test {

Dictionary load_text(const std::string &text, std::string *messages) {
    write_file(kIniPath, text);
    Dictionary loaded;
    // The load runs inside the capture, so its messages are collected even when the caller does
    // not ask for them.
    const std::string written =
        capture_stderr([&] { loaded.reset(quor_iniparser_load(kIniPath)); });
    if (messages != nullptr) {
        *messages = written;
    }
    return loaded;
}

std::string printed(void (*print)(const dictionary *, FILE *), const dictionary *d) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    print(d, stream);
    // Closing the stream is what makes buffer and size final, so it must come before they are
    // read. The buffer then belongs to this function.
    std::fclose(stream);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

} // namespace tbx::test
