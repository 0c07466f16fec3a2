# The hardening in tbx_build_flags, chosen by what the compiler, linker and
# C library support, so that a build with an older SDK gets what it can and
# warns of nothing:
# every object is linked with full RELRO (-z relro -z now); optimised builds
# without sanitizers are also fortified (level 3 where the C library has it,
# 2 otherwise: glibc warns of 3 before 2.34 or with GCC before 12) and
# stack-protected.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

check_linker_flag(CXX "-Wl,-z,relro,-z,now" TBX_HAS_BIND_NOW)
if(TBX_HAS_BIND_NOW)
  target_link_options(tbx_build_flags INTERFACE -Wl,-z,relro,-z,now)
else()
  message(STATUS "The linker cannot bind every symbol at load time (-z now): left out")
endif()

if(CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$" AND NOT TAMBLIROX_SANITIZE
   AND NOT TAMBLIROX_FUZZ)
  set(CMAKE_REQUIRED_FLAGS "-O2 -Werror -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
  check_cxx_source_compiles("#include <cstring>\nint main() { return 0; }" TBX_HAS_FORTIFY_3)
  unset(CMAKE_REQUIRED_FLAGS)
  if(TBX_HAS_FORTIFY_3)
    target_compile_options(tbx_build_flags INTERFACE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
  else()
    message(STATUS "_FORTIFY_SOURCE=3 needs glibc 2.34 and GCC 12 or Clang: fortified at level 2")
    target_compile_options(tbx_build_flags INTERFACE -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2)
  endif()
  foreach(flag -fstack-protector-strong -fstack-clash-protection)
    string(MAKE_C_IDENTIFIER "TBX_HAS${flag}" supported)
    check_cxx_compiler_flag(${flag} ${supported})
    if(${supported})
      target_compile_options(tbx_build_flags INTERFACE ${flag})
    else()
      message(STATUS "The compiler has no ${flag}: left out")
    endif()
  endforeach()
endif()
