# Runs PROGRAM --version with no display and checks that it exits with 0, prints exactly
# "NAME VERSION" and a line feed on its standard output, and nothing on its standard error.
# Without DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM a program that opened a window would
# fail instead.
#   cmake -DPROGRAM=... -DNAME=... -DVERSION=... -P check_version.cmake
foreach(var PROGRAM NAME VERSION)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_version: ${var} is not set")
  endif()
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY --unset=QT_QPA_PLATFORM
          ${PROGRAM} --version
  RESULT_VARIABLE rc
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  TIMEOUT 30)

set(expected "${NAME} ${VERSION}\n")
if(NOT rc STREQUAL "0" OR NOT out STREQUAL expected OR NOT err STREQUAL "")
  message(FATAL_ERROR "${NAME} --version: exit ${rc}, output '${out}', errors '${err}'; "
                      "expected exit 0 and output '${expected}'")
endif()
