// The file operations' own debug-log lines, at the level and in the module
// of every storage message, with caller texts shown by LoggedText.
#include "novra/operation_diagnosis.h"

#include "novra/logged_text.h"
#include "util/debug_log.h"

#include <cerrno>
#include <cstring>

namespace tbx::novra::diagnosis {
namespace {

// Why a path was not found or refused, as a caller can act on it.
const char *reason(int error, char *buffer, size_t size) noexcept {
    switch (error) {
    case ENOENT:
        return "it does not exist";
    case EXDEV:
        return "it leads outside the partition (an absolute link, or one that climbs out)";
    case ELOOP:
        return "too many symbolic links on its way";
    case ENOTDIR:
        return "a component on its way is not a directory";
    case ENXIO:
        return "it is not a regular file (a FIFO or a device, say)";
    default:
        return strerror_r(error, buffer, size);
    }
}

} // namespace

// Values are only compared with null, never read, so any pointer type fits. With path and mode
// both null and path listed first, only path is logged.
bool refuse_missing(const char *operation, std::initializer_list<Argument> arguments) noexcept {
    for (const Argument &argument : arguments) {
        if (argument.value == nullptr) {
            TBX_LOG(log::kError, operation, "%s: refused: %s is null\n", operation, argument.name);
            return true;
        }
    }
    return false;
}

void parent_component(const char *operation, const wchar_t *label, const wchar_t *path) noexcept {
    // Each LoggedText is a temporary that holds its text itself, so its c_str() must not be kept
    // beyond this statement.
    TBX_LOG(log::kError, operation, "%s: %s: refused path %s: it has a \"..\" component\n",
            operation, LoggedText(label).c_str(), LoggedText(path).c_str());
}

void unconverted(const char *operation, const wchar_t *label, const char *what, const wchar_t *text,
                 bool no_memory) noexcept {
    // The strings operation and what are printed unescaped, unlike the label and text, so they
    // should be plain literals.
    TBX_LOG(log::kError, operation, "%s: %s: %s %s: %s\n", operation, LoggedText(label).c_str(),
            what, LoggedText(text).c_str(),
            no_memory ? "no memory for its narrow copy"
                      : "it does not convert to the locale's multibyte text");
}

void unusable_root(const char *operation, const wchar_t *label,
                   const PartitionDirectory &directory) noexcept {
    char buffer[128];
    // A kNotAbsolute root has no errno: root_error() is still 0 and would read as success. Its
    // root() may be null, which LoggedText shows as "(null)".
    const char *why = directory.root_state() == PartitionDirectory::Root::kNotAbsolute
                          ? "it is not an absolute path"
                          : strerror_r(directory.root_error(), buffer, sizeof buffer);
    TBX_LOG(log::kError, operation, "%s: %s: the partition root \"%s\" cannot be used: %s\n",
            operation, LoggedText(label).c_str(), LoggedText(directory.root()).c_str(), why);
}

// The caller passes errno by value, so later calls that change errno cannot alter the reason. Step
// "cannot open", path "a/b" and ENOENT end the line with "cannot open a/b: it does not exist".
void failed(const char *operation, const wchar_t *label, const char *step, const wchar_t *path,
            int error) noexcept {
    char buffer[128];
    TBX_LOG(log::kError, operation, "%s: %s: %s %s: %s\n", operation, LoggedText(label).c_str(),
            step, LoggedText(path).c_str(), reason(error, buffer, sizeof buffer));
}

void unclosed(const char *operation, const wchar_t *label, int error) noexcept {
    char buffer[128];
    TBX_LOG(log::kError, operation,
            "%s: %s: the stream's close failed, what it still held is not written: %s\n", operation,
            LoggedText(label).c_str(), strerror_r(error, buffer, sizeof buffer));
}

void refused_mode(const char *operation, const wchar_t *label, const char *mode) noexcept {
    TBX_LOG(log::kError, operation,
            "%s: %s: refused mode \"%s\": the stream open does not take it\n", operation,
            LoggedText(label).c_str(), LoggedText(mode).c_str());
}

} // namespace tbx::novra::diagnosis
