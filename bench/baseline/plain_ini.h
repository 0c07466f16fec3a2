// The plain way to read an INI file: fgets each line, split it by hand and
// keep "section:key" = value pairs in two arrays, found again by a linear
// strcmp scan. The baseline of the INI reader.
#pragma once

#include <cstddef>

namespace tbx::bench {

class PlainIni {
  public:
    PlainIni() = default;
    PlainIni(const PlainIni &) = delete;
    PlainIni &operator=(const PlainIni &) = delete;
    ~PlainIni();

    // false when the file cannot be read or memory runs out.
    bool load(const char *path);
    // The value stored under "section:key", or def.
    const char *get(const char *key, const char *def) const;
    size_t size() const { return count_; }

  private:
    bool add(const char *key, const char *value);

    char **keys_ = nullptr;
    char **values_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
};

} // namespace tbx::bench
