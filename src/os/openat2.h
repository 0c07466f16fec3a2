// openat2 by its system call number, with our own copy of its argument
// record, so that a build on headers older than the call (kernel headers
// before 5.6 have no <linux/openat2.h>, glibc before 2.32 no SYS_openat2)
// still uses it on a kernel that has it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/syscall.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

namespace tbx::os {

// The kernel's struct open_how, field for field (extensible by size: the
// kernel takes this first version, 24 bytes, from every caller).
struct OpenHow {
    std::uint64_t flags;
    std::uint64_t mode;
    std::uint64_t resolve;
};
static_assert(sizeof(OpenHow) == 24 && offsetof(OpenHow, resolve) == 16);

// RESOLVE_* of <linux/openat2.h>.
inline constexpr std::uint64_t kResolveNoMagicLinks = 0x02;
inline constexpr std::uint64_t kResolveBeneath = 0x08;

// The call's number is the same on every architecture.
#if defined(RESOLVE_BENEATH)
static_assert(sizeof(OpenHow) == sizeof(open_how) &&
              offsetof(OpenHow, resolve) == offsetof(open_how, resolve));
static_assert(kResolveNoMagicLinks == RESOLVE_NO_MAGICLINKS && kResolveBeneath == RESOLVE_BENEATH);
#endif

#if defined(__NR_openat2)
inline constexpr long kOpenat2Number = __NR_openat2;
#else
inline constexpr long kOpenat2Number = 437;
#endif

} // namespace tbx::os
