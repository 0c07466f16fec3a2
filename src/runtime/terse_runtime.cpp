// The C++ runtime's failure paths, in a form small enough for the
// controller's flash. Linked statically, libstdc++'s own terminate handler
// demangles the type of the exception (tens of kilobytes of demangler), and
// its std::__throw_* functions build std::string messages (the string
// instantiations and the standard exception classes with them). Both are
// replaced here for the library and for the tools: the terminate handler
// prints the exception's type as the compiler names it, and the __throw_*
// functions throw the standard classes that need no string, or else a
// RuntimeFailure with the same message. Nothing catches the replaced classes
// by their own type; catch (...) and an uncaught failure behave as before.
#include <cxxabi.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

namespace {

constexpr std::size_t kMessageSize = 160; // longer messages are cut

// What a replaced __throw_* function throws: a std::exception whose what()
// is the runtime's message.
class RuntimeFailure : public std::exception {
  public:
    explicit RuntimeFailure(const char *message) noexcept {
        std::snprintf(message_, sizeof message_, "%s", message);
    }
    const char *what() const noexcept override { return message_; }

  private:
    char message_[kMessageSize]{};
};

void write_text(const char *text) noexcept {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = write(STDERR_FILENO, text, left);
        if (written <= 0) {
            return;
        }
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

// As libstdc++'s verbose handler says it, without demangling the type.
[[noreturn]] void terse_terminate() noexcept {
    static bool terminating = false;
    if (terminating) {
        write_text("terminate called recursively\n");
        std::abort();
    }
    terminating = true;
    const std::type_info *type = abi::__cxa_current_exception_type();
    if (type == nullptr) {
        write_text("terminate called without an active exception\n");
        std::abort();
    }
    const char *name = type->name();
    write_text("terminate called after throwing an instance of '");
    write_text(name[0] == '*' ? name + 1 : name);
    write_text("'\n");
    try {
        throw;
    } catch (const std::exception &failure) {
        write_text("  what():  ");
        write_text(failure.what());
        write_text("\n");
    } catch (...) {
    }
    std::abort();
}

} // namespace

// The names below are the runtime's own, which is why they are reserved:
// defining them is the point.
// NOLINTBEGIN(cert-dcl37-c,cert-dcl51-cpp,cert-dcl58-cpp,cert-dcl50-cpp)

// The runtime's handler variable, which std::terminate calls: defined here,
// it keeps the runtime's own definition (and its demangler) out of the link.
namespace __cxxabiv1 {
std::terminate_handler __terminate_handler = terse_terminate;
} // namespace __cxxabiv1

// The whole set of the runtime's throw functions, so that none of its own
// definitions is ever linked beside these.
namespace std {

void __throw_bad_alloc() {
    throw bad_alloc();
}
void __throw_bad_array_new_length() {
    throw bad_array_new_length();
}
void __throw_bad_cast() {
    throw bad_cast();
}
void __throw_bad_typeid() {
    throw bad_typeid();
}
void __throw_bad_exception() {
    throw bad_exception();
}
void __throw_logic_error(const char *message) {
    throw RuntimeFailure(message);
}
void __throw_domain_error(const char *message) {
    throw RuntimeFailure(message);
}
void __throw_invalid_argument(const char *message) {
    throw RuntimeFailure(message);
}
void __throw_length_error(const char *message) {
    throw RuntimeFailure(message);
}
void __throw_out_of_range(const char *message) {
    throw RuntimeFailure(message);
}
void __throw_out_of_range_fmt(const char *format, ...) {
    char message[kMessageSize];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(message, sizeof message, format, arguments);
    va_end(arguments);
    throw RuntimeFailure(message);
}
void __throw_runtime_error(const char *message) {
    throw RuntimeFailure(message);
}
void __throw_range_error(const char *message) {
    throw RuntimeFailure(message);
}
void __throw_overflow_error(const char *message) {
    throw RuntimeFailure(message);
}
void __throw_underflow_error(const char *message) {
    throw RuntimeFailure(message);
}
void __throw_system_error(int error) {
    char message[64];
    std::snprintf(message, sizeof message, "system error %d", error);
    throw RuntimeFailure(message);
}

} // namespace std
// NOLINTEND(cert-dcl37-c,cert-dcl51-cpp,cert-dcl58-cpp,cert-dcl50-cpp)
