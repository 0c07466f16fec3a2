// Why a file operation refused its input or found nothing: lines on the
// debug log beside the operations' described results and messages, which
// they never replace. operation is the exported name of the call.
#pragma once

#include "novra/partition_directory.h"

#include <cwchar>
#include <initializer_list>

namespace tbx::novra::diagnosis {

struct Argument {
    const char *name;
    const void *value;
};

// Whether an argument is none; the first such one is named on the log.
bool refuse_missing(const char *operation, std::initializer_list<Argument> arguments) noexcept;

void parent_component(const char *operation, const wchar_t *label, const wchar_t *path) noexcept;
// what: "path" or "filter"; no_memory: its narrow copy could not be had,
// otherwise it does not convert in the process's locale.
void unconverted(const char *operation, const wchar_t *label, const char *what, const wchar_t *text,
                 bool no_memory) noexcept;
// The root request gave a root that cannot be used: none, relative or
// failing to open.
void unusable_root(const char *operation, const wchar_t *label,
                   const PartitionDirectory &directory) noexcept;
// What step (e.g. "cannot open") failed for path with errno error: the
// path does not exist, leads outside the partition, has too many links,
// or the system's reason.
void failed(const char *operation, const wchar_t *label, const char *step, const wchar_t *path,
            int error) noexcept;
// A stream's close failed: what it still buffered was not written.
void unclosed(const char *operation, const wchar_t *label, int error) noexcept;
void refused_mode(const char *operation, const wchar_t *label, const char *mode) noexcept;

} // namespace tbx::novra::diagnosis
