# The controller-shaped sandbox that every test, fuzz and benchmark run goes
# through: ${TBX_SANDBOX} COMMAND [ARG...] (run_in_sandbox.c). It is built
# for the machine that runs CTest with that machine's C compiler and no
# instrumentation of the build (sanitizers, fuzzing): a tool of the test
# run, not of the product. A cross build makes it also for the target, as
# CMakeFiles/sandbox/target/run-in-sandbox, which the 32-bit ARM VM runs in
# its place (scripts/vm-test). Both know the build's library and folders.
set(TBX_SANDBOX ${PROJECT_BINARY_DIR}/run-in-sandbox)
set(sandbox_source ${CMAKE_CURRENT_LIST_DIR}/run_in_sandbox.c)
set(sandbox_build_dir ${PROJECT_BINARY_DIR}/CMakeFiles/sandbox)
file(GENERATE OUTPUT ${sandbox_build_dir}/sandbox_build.h CONTENT
"/* Written by CMake: the build the sandbox belongs to. */
#define TBX_SANDBOX_LIBRARY \"$<TARGET_FILE:tamblirox>\"
#define TBX_SANDBOX_KEPT_DIRS \"${PROJECT_SOURCE_DIR}\", \"${PROJECT_BINARY_DIR}\"
")

if(CMAKE_CROSSCOMPILING)
  find_program(TBX_HOST_C_COMPILER NAMES cc gcc clang REQUIRED
               DOC "C compiler of the build machine, for the sandbox")
  set(sandbox_compiler ${TBX_HOST_C_COMPILER})
  set(sandbox_flags "")
else()
  set(sandbox_compiler ${CMAKE_C_COMPILER})
  separate_arguments(sandbox_flags UNIX_COMMAND "${CMAKE_C_FLAGS}")
endif()
set(sandbox_definitions _GNU_SOURCE _FILE_OFFSET_BITS=64)
list(TRANSFORM sandbox_definitions PREPEND -D OUTPUT_VARIABLE sandbox_defines)
list(APPEND sandbox_flags -O2 -Wall -Wextra ${sandbox_defines})
if(CMAKE_COMPILE_WARNING_AS_ERROR)
  list(APPEND sandbox_flags -Werror)
endif()
add_custom_command(
  OUTPUT ${TBX_SANDBOX}
  COMMAND ${sandbox_compiler} ${sandbox_flags} -I${sandbox_build_dir} -o ${TBX_SANDBOX}
          ${sandbox_source}
  DEPENDS ${sandbox_source} ${sandbox_build_dir}/sandbox_build.h
  COMMENT "Building the sandbox run-in-sandbox"
  VERBATIM)
add_custom_target(tbx_sandbox ALL DEPENDS ${TBX_SANDBOX})

if(CMAKE_CROSSCOMPILING)
  add_executable(tbx_sandbox_target ${sandbox_source})
  target_include_directories(tbx_sandbox_target PRIVATE ${sandbox_build_dir})
  # tbx_build_flags has the definitions of sandbox_definitions too.
  target_link_libraries(tbx_sandbox_target PRIVATE tbx_build_flags)
  set_target_properties(tbx_sandbox_target PROPERTIES OUTPUT_NAME run-in-sandbox
                        RUNTIME_OUTPUT_DIRECTORY ${sandbox_build_dir}/target)
endif()
