# Installs the build into a fresh prefix and builds hosts against it, as a
# host outside our tree would: the example hosts' sources, copied away from
# the sources, with find_package(VezaV) and VezaV::VezaV.
#
#   cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch>
#         -DGENERATOR=<generator> [-DTOOLCHAIN=<file>] [-DBUILD_TYPE=...]
#         [-DCXX_COMPILER=...] [-DCXX_FLAGS=...] [-DLINKER_FLAGS=...]
#         -P check_package.cmake

cmake_minimum_required(VERSION 3.25)

foreach(required BUILD_DIR SOURCE_DIR WORK_DIR GENERATOR)
  if(NOT ${required})
    message(FATAL_ERROR "check_package: ${required} is not set")
  endif()
endforeach()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "check_package: ${what} failed (${result}):\n${output}")
  endif()
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(consumer ${WORK_DIR}/consumer)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${consumer})

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# What a host needs is there; the product's policy, the emulator's transport
# and the tools' process layer are not.
set(problems)
foreach(needed
    include/vezav/core/VezaV.Core.App.h include/vezav/render/VezaV.NativeValue.h
    include/vezav/bridge/protocol.h include/vezav/runtime/cef_wrappers.h
    include/vezav/base/utf.h include/vezav/platform/platform.h)
  if(NOT EXISTS ${prefix}/${needed})
    list(APPEND problems "missing ${needed}")
  endif()
endforeach()
foreach(unwanted include/vezav/app include/vezav/channel include/vezav/platform/process.h)
  if(EXISTS ${prefix}/${unwanted})
    list(APPEND problems "installed ${unwanted}")
  endif()
endforeach()
file(GLOB_RECURSE config RELATIVE ${prefix} ${prefix}/*/VezaVConfig.cmake)
if(NOT config)
  list(APPEND problems "no VezaVConfig.cmake")
endif()
if(problems)
  string(JOIN "\n" problems ${problems})
  message(FATAL_ERROR "check_package: the installed tree is not what a host needs:\n${problems}")
endif()

file(COPY ${SOURCE_DIR}/tests/package/CMakeLists.txt ${SOURCE_DIR}/examples/extension_host.cpp
  ${SOURCE_DIR}/examples/browser_host.cpp DESTINATION ${consumer})
set(configure ${CMAKE_COMMAND} -S ${consumer} -B ${WORK_DIR}/build -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix})
# The build's own compiler and flags: a sanitized library needs a sanitized
# link.
foreach(setting TOOLCHAIN:CMAKE_TOOLCHAIN_FILE BUILD_TYPE:CMAKE_BUILD_TYPE
    CXX_COMPILER:CMAKE_CXX_COMPILER CXX_FLAGS:CMAKE_CXX_FLAGS
    LINKER_FLAGS:CMAKE_EXE_LINKER_FLAGS)
  string(REPLACE ":" ";" setting ${setting})
  list(GET setting 0 ours)
  list(GET setting 1 theirs)
  if(DEFINED ${ours} AND NOT "${${ours}}" STREQUAL "")
    list(APPEND configure "-D${theirs}=${${ours}}")
  endif()
endforeach()
run("configuring the host" ${configure})
run("building the host" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)

foreach(program extension-host browser-host)
  file(GLOB built ${WORK_DIR}/build/${program} ${WORK_DIR}/build/${program}.exe)
  if(NOT built)
    message(FATAL_ERROR "check_package: the hosts built, but no ${program} is there")
  endif()
endforeach()
message(STATUS "check_package: the example hosts built against ${prefix}")
