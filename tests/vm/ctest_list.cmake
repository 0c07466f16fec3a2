# Writes CTest's own list of tests (ctest --show-only=json-v1) as the VM's
# runner (run-tests, bash) reads it: one file per test that sets its name,
# command (whole, as CTest runs it: the sandbox first, then the emulator and
# the test), working folder, environment, time limit and skip rules. In the
# VM the build's run-in-sandbox is the same program built for ARM, and the
# emulator's name runs a program as it is (scripts/lib/vm.sh). Tests that
# run no target code (their command holds no emulator: checks of the
# build's files with host tools) go to the list "host-only"; the emulator's
# words go to the file "emulator", one a line.
#   cmake -DTESTS_JSON=FILE -DTOOLCHAIN=FILE -DSANDBOX=FILE -DOUTPUT=DIR [-DSELECT=REGEX]
#         -P ctest_list.cmake
# A property that would change how a test runs or what its result is, and
# that the runner does not follow, stops the writing: the VM never runs a
# test other than CTest would.
cmake_minimum_required(VERSION 3.19)

# Properties that only order or group the runs.
set(scheduling_properties RESOURCE_LOCK PROCESSORS COST LABELS)
# CTest has no limit for a test without TIMEOUT; the VM, which must end,
# gives such a test that of the suite's GoogleTest cases.
set(unlimited_timeout 300)

function(shell_quoted out value)
  string(REPLACE "'" "'\\''" value "${value}")
  set(${out} "'${value}'" PARENT_SCOPE)
endfunction()

# json_joined(OUT FORM JSON MEMBER...): the JSON array of texts at MEMBER
# as one text: a bash array (FORM SHELL), or a regular expression that
# matches where any item matches (FORM ANY). Items are read one by one: they
# may hold ';', a CMake list's separator.
function(json_joined out form json)
  string(JSON length LENGTH "${json}" ${ARGN})
  set(joined "")
  set(separator "")
  if(length GREATER 0)
    math(EXPR last "${length} - 1")
    foreach(index RANGE ${last})
      string(JSON item GET "${json}" ${ARGN} ${index})
      if(form STREQUAL "SHELL")
        shell_quoted(item "${item}")
        string(APPEND joined " ${item}")
      else()
        string(APPEND joined "${separator}(${item})")
        set(separator "|")
      endif()
    endforeach()
  endif()
  if(form STREQUAL "SHELL")
    set(joined "(${joined} )")
  endif()
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

# runs_target_code(OUT COMMAND): whether the emulator's words stand in
# COMMAND (a JSON array), in order.
function(runs_target_code out command)
  string(JSON length LENGTH "${command}")
  list(LENGTH emulator emulator_length)
  math(EXPR starts "${length} - ${emulator_length}")
  set(found FALSE)
  if(starts LESS 0)
    set(${out} FALSE PARENT_SCOPE)
    return()
  endif()
  foreach(start RANGE ${starts})
    set(matches TRUE)
    set(offset ${start})
    foreach(emulator_word IN LISTS emulator)
      string(JSON word GET "${command}" ${offset})
      if(NOT word STREQUAL emulator_word)
        set(matches FALSE)
        break()
      endif()
      math(EXPR offset "${offset} + 1")
    endforeach()
    if(matches)
      set(found TRUE)
      break()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

foreach(variable TESTS_JSON TOOLCHAIN SANDBOX OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "ctest_list.cmake: ${variable} is not set")
  endif()
endforeach()
include("${TOOLCHAIN}")
set(emulator ${CMAKE_CROSSCOMPILING_EMULATOR})
if(NOT emulator)
  message(FATAL_ERROR "ctest_list.cmake: ${TOOLCHAIN} names no emulator")
endif()

file(READ "${TESTS_JSON}" json)
file(REMOVE_RECURSE "${OUTPUT}")
file(MAKE_DIRECTORY "${OUTPUT}")
set(host_only "")
set(selected 0)
string(JSON test_count LENGTH "${json}" tests)
math(EXPR last "${test_count} - 1")
foreach(index RANGE ${last})
  string(JSON test GET "${json}" tests ${index})
  string(JSON name GET "${test}" name)
  if(DEFINED SELECT AND NOT name MATCHES "${SELECT}")
    continue()
  endif()
  string(JSON command ERROR_VARIABLE no_command GET "${test}" command)
  if(no_command)
    message(FATAL_ERROR "ctest_list.cmake: ${name} has no command (is it built?)")
  endif()
  runs_target_code(target "${command}")
  if(NOT target)
    string(APPEND host_only "${name}\n")
    continue()
  endif()
  string(JSON first GET "${command}" 0)
  if(NOT first STREQUAL SANDBOX)
    message(FATAL_ERROR "ctest_list.cmake: ${name} does not run in ${SANDBOX}")
  endif()

  set(timeout ${unlimited_timeout})
  set(skip_regex "")
  set(skip_code "")
  set(disabled 0)
  set(environment "()")
  set(directory "")
  string(JSON property_count ERROR_VARIABLE no_properties LENGTH "${test}" properties)
  if(no_properties)
    set(property_count 0)
  endif()
  if(property_count GREATER 0)
    math(EXPR last_property "${property_count} - 1")
    foreach(property RANGE ${last_property})
      string(JSON property_name GET "${test}" properties ${property} name)
      string(JSON value GET "${test}" properties ${property} value)
      if(property_name STREQUAL "TIMEOUT")
        string(REGEX REPLACE "\\..*" "" timeout "${value}")
      elseif(property_name STREQUAL "SKIP_REGULAR_EXPRESSION")
        json_joined(skip_regex ANY "${test}" properties ${property} value)
      elseif(property_name STREQUAL "SKIP_RETURN_CODE")
        set(skip_code "${value}")
      elseif(property_name STREQUAL "DISABLED")
        if(value)
          set(disabled 1)
        endif()
      elseif(property_name STREQUAL "ENVIRONMENT")
        json_joined(environment SHELL "${test}" properties ${property} value)
      elseif(property_name STREQUAL "WORKING_DIRECTORY")
        set(directory "${value}")
      elseif(NOT property_name IN_LIST scheduling_properties)
        message(FATAL_ERROR "ctest_list.cmake: ${name} has the property ${property_name}, "
                            "which the VM's runner does not follow")
      endif()
    endforeach()
  endif()
  if(directory STREQUAL "")
    message(FATAL_ERROR "ctest_list.cmake: ${name} has no WORKING_DIRECTORY")
  endif()

  math(EXPR selected "${selected} + 1")
  string(LENGTH "000${selected}" digits)
  math(EXPR from "${digits} - 4")
  string(SUBSTRING "000${selected}" ${from} 4 number)
  shell_quoted(name_word "${name}")
  shell_quoted(skip_regex_word "${skip_regex}")
  shell_quoted(directory_word "${directory}")
  json_joined(command_words SHELL "${test}" command)
  file(WRITE "${OUTPUT}/${number}.test"
       "name=${name_word}\n"
       "timeout=${timeout}\n"
       "skip_regex=${skip_regex_word}\n"
       "skip_code='${skip_code}'\n"
       "disabled=${disabled}\n"
       "directory=${directory_word}\n"
       "environment=${environment}\n"
       "command=${command_words}\n")
endforeach()
file(WRITE "${OUTPUT}/host-only" "${host_only}")
list(JOIN emulator "\n" emulator_lines)
file(WRITE "${OUTPUT}/emulator" "${emulator_lines}\n")
if(selected EQUAL 0)
  message(FATAL_ERROR "ctest_list.cmake: no test to run in the VM")
endif()
