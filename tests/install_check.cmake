# Installs the build tree into a fresh prefix, then uses only what landed there: the installed
# tree script prepares a working directory and the installed binary stores one record in it.
# Run as: cmake -DBUILD_DIR=<build tree> -DPREFIX=<scratch prefix> -P install_check.cmake
foreach(var BUILD_DIR PREFIX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE "${PREFIX}")

function(run_checked what)
  cmake_parse_arguments(RUN "" "WORKING_DIRECTORY;OUTPUT" "COMMAND" ${ARGN})
  if(NOT RUN_WORKING_DIRECTORY)
    set(RUN_WORKING_DIRECTORY "${PREFIX}")
    file(MAKE_DIRECTORY "${PREFIX}")
  endif()
  execute_process(COMMAND ${RUN_COMMAND} WORKING_DIRECTORY "${RUN_WORKING_DIRECTORY}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status STREQUAL "0")
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  if(RUN_OUTPUT)
    set(${RUN_OUTPUT} "${out}" PARENT_SCOPE)
  endif()
endfunction()

run_checked("cmake --install" COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}")

foreach(program korvane korvane-prepare-tree)
  if(NOT EXISTS "${PREFIX}/bin/${program}")
    message(FATAL_ERROR "not installed: ${PREFIX}/bin/${program}")
  endif()
endforeach()

set(work "${PREFIX}/work")
file(MAKE_DIRECTORY "${work}")
run_checked("korvane-prepare-tree" COMMAND "${PREFIX}/bin/korvane-prepare-tree" "${work}")
run_checked("korvane ADD" WORKING_DIRECTORY "${work}" OUTPUT answer
            COMMAND "${PREFIX}/bin/korvane" "ADD User (name='bob', email='b', age=10, scores=[1 2])")

if(NOT answer MATCHES "Added new User successfully using UUID: [0-9a-f-]+\n$")
  message(FATAL_ERROR "unexpected answer of the installed binary:\n${answer}")
endif()
file(READ "${work}/Korvane/DATA/User/name/1.korvanedata" stored)
if(NOT stored MATCHES "^[0-9a-f-]+ 'bob'\n$")
  message(FATAL_ERROR "unexpected data file after the ADD:\n${stored}")
endif()
