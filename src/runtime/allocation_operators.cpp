// The library's own operator new and delete. The static C++ runtime has
// them too, but a sanitizer build links its sanitizer's runtime first, whose
// copies the linker then prefers, leaving them for the loader to find
// beside platform libraries that are plain C. Defined here, every build
// binds them inside the library (the version script keeps them out of its
// exports). They allocate with malloc, which a sanitizer still watches. No
// new-handler is ever installed in the library's private runtime, so a
// failed allocation throws at once; the nothrow form answers null.
#include <cstdlib>
#include <new>

void *operator new(std::size_t size) {
    void *memory = std::malloc(size != 0 ? size : 1);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return memory;
}

void *operator new[](std::size_t size) {
    return ::operator new(size);
}

void operator delete(void *memory) noexcept {
    std::free(memory);
}

void operator delete[](void *memory) noexcept {
    std::free(memory);
}

void operator delete(void *memory, std::size_t /*size*/) noexcept {
    std::free(memory);
}

void operator delete[](void *memory, std::size_t /*size*/) noexcept {
    std::free(memory);
}

void *operator new(std::size_t size, const std::nothrow_t & /*tag*/) noexcept {
    return std::malloc(size != 0 ? size : 1);
}

void operator delete(void *memory, const std::nothrow_t & /*tag*/) noexcept {
    std::free(memory);
}
