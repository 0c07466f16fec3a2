// Memory from malloc owned for a scope: freed unless released to a caller.
#pragma once

#include <cstdlib>
#include <memory>

namespace tbx::util {

struct FreeDeleter {
    void operator()(void *memory) const noexcept { std::free(memory); }
};
template <typename T> using MallocPtr = std::unique_ptr<T, FreeDeleter>;

} // namespace tbx::util
