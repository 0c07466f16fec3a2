# tbx_build_flags: the compile and link flags of the project's own targets
# (warnings, definitions, hardening, sanitizers), in one INTERFACE target
# that each of them links. Nothing of it is set for the directory, so a
# project that builds against the library, or adds this one with
# add_subdirectory, compiles with its own flags alone. Warnings are errors
# only where the project's presets and CI ask (CMAKE_COMPILE_WARNING_AS_ERROR),
# not for packagers with flags of their own.
add_library(tbx_build_flags INTERFACE)
target_compile_options(tbx_build_flags INTERFACE -Wall -Wextra)
# Large-file interfaces everywhere: on the 32-bit controller readdir and
# stat fail on file systems with 64-bit inode numbers without them.
target_compile_definitions(tbx_build_flags INTERFACE _FILE_OFFSET_BITS=64 _GNU_SOURCE)

include(${CMAKE_CURRENT_LIST_DIR}/hardening.cmake)

if(TAMBLIROX_SANITIZE)
  target_compile_options(tbx_build_flags INTERFACE -fsanitize=${TAMBLIROX_SANITIZE}
                         -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(tbx_build_flags INTERFACE -fsanitize=${TAMBLIROX_SANITIZE})
endif()
if(TAMBLIROX_FUZZ)
  target_compile_options(tbx_build_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-omit-frame-pointer)
  target_link_options(tbx_build_flags INTERFACE -fsanitize=address,undefined)
endif()
