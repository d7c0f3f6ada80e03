# Builds one target of a build tree and expects it to fail with a message,
# found byte for byte in the compiler's output; with an empty MESSAGE, expects
# the target to build.
#
#   cmake -DBUILD_DIR=<build> -DTARGET=<target> "-DMESSAGE=<text>" -P check_compile_fails.cmake

cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(MESSAGE STREQUAL "")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "check_compile_fails: ${TARGET} does not compile:\n${output}")
  endif()
  return()
endif()
if(result EQUAL 0)
  message(FATAL_ERROR "check_compile_fails: ${TARGET} compiles, but must fail with:\n${MESSAGE}")
endif()
string(FIND "${output}" "${MESSAGE}" at)
if(at EQUAL -1)
  message(FATAL_ERROR
    "check_compile_fails: ${TARGET} fails, but without:\n${MESSAGE}\nThe compiler said:\n${output}")
endif()
string(LENGTH "${output}" length)
message(STATUS "${TARGET} fails as expected (${length} bytes of compiler output)")
