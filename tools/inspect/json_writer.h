// A small streaming JSON writer for the --json output: objects, arrays,
// strings, integers, booleans and null, indented by two spaces per level.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tbx::inspect {

class JsonWriter {
  public:
    explicit JsonWriter(std::FILE *out) : out_(out) {}
    // Ends the document with a newline; every container must be closed.
    ~JsonWriter();
    JsonWriter(const JsonWriter &) = delete;
    JsonWriter &operator=(const JsonWriter &) = delete;

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    // Names the next value inside an object.
    void key(std::string_view name);

    // Text from anywhere: escaped, bytes that are not UTF-8 as \u00NN.
    void value(std::string_view text);
    void value(const char *text) { value(std::string_view(text)); }
    void value(bool flag);
    template <std::integral T>
    requires(!std::same_as<T, bool>) void value(T number) {
        if constexpr (std::is_signed_v<T>) {
            write_number(static_cast<int64_t>(number));
        } else {
            write_unsigned(static_cast<uint64_t>(number));
        }
    }
    void null();

    template <typename T> void field(std::string_view name, const T &v) {
        key(name);
        value(v);
    }
    void null_field(std::string_view name) {
        key(name);
        null();
    }

  private:
    void before_value();
    void open(char bracket);
    void close(char bracket);
    void write_string(std::string_view text);
    void write_number(int64_t number);
    void write_unsigned(uint64_t number);

    std::FILE *out_;
    std::vector<bool> has_members_; // per open container
    bool after_key_ = false;
};

} // namespace tbx::inspect
