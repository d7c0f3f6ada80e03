# Installs the build into a fresh prefix and builds hosts against it, as a
# host outside our tree would (the example hosts' sources, copied away from
# the sources, with find_package(VezaV) and vezav_add_subprocess), then runs
# them on the installed emulator as the examples' own tests do: the browser
# host's lines, and the extension host's script function and native object
# through vezav-host. On Windows the programs run under Wine (RUNNER), so a
# program missing a DLL fails here, and the win32 model's sub-process is
# checked to load on Windows XP.
#
#   cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch>
#         -DGENERATOR=<generator> [-DTOOLCHAIN=<file>] [-DBUILD_TYPE=...]
#         [-DCXX_COMPILER=...] [-DCXX_FLAGS=...] [-DLINKER_FLAGS=...]
#         [-DMODEL=posix|win32] [-DREFUSED=<components>] [-DRUNNER=<program>]
#         [-DOBJDUMP=<objdump>] -DEXAMPLE_BROWSER=<the build's vezav-example-browser>
#         -P check_package.cmake
#
# TOOLCHAIN and RUNNER, when relative, name files of the installed package.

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

string(TIMESTAMP started "%s")
function(took what)
  string(TIMESTAMP now "%s")
  math(EXPR seconds "${now} - ${started}")
  message(STATUS "check_package: ${what} after ${seconds} s")
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(consumer ${WORK_DIR}/consumer)
set(build ${WORK_DIR}/build)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${consumer})

run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
# A toolchain file or runner named relative to the prefix is the package's.
foreach(file TOOLCHAIN RUNNER)
  if(${file} AND NOT IS_ABSOLUTE ${${file}})
    set(${file} ${prefix}/${${file}})
  endif()
endforeach()

if(RUNNER)
  set(exe .exe)
  set(libraries lib/vezav-posix/libvezav.a lib/vezav-win32/libvezav.a)
  set(emulator share/vezav/emulator/libcef.dll)
  set(windows_tools share/vezav/cmake/mingw-i686.cmake share/vezav/cmake/mingw-i686-win32.cmake
    share/vezav/scripts/wine-run.sh)
else()
  set(exe "")
  set(libraries lib/libvezav.a)
  set(emulator share/vezav/emulator/libcef.so)
  set(windows_tools "")
endif()

# What a host needs is there; the product's policy, the emulator's transport
# and the tools' process layer are not.
set(problems)
foreach(needed
    include/vezav/core/VezaV.Core.App.h include/vezav/render/VezaV.NativeValue.h
    include/vezav/bridge/protocol.h include/vezav/runtime/cef_wrappers.h
    include/vezav/base/utf.h include/vezav/platform/platform.h
    ${libraries} ${emulator} ${windows_tools} bin/vezav-subprocess${exe})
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
set(configure ${CMAKE_COMMAND} -S ${consumer} -B ${build} -G ${GENERATOR}
  -DCMAKE_PREFIX_PATH=${prefix} "-DVEZAV_MODEL=${MODEL}" "-DVEZAV_REFUSED=${REFUSED}")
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
took("installed and configured")
run("building the host" ${CMAKE_COMMAND} --build ${build})
took("built")

# Runs a program of the host's in the build folder, with the data folder
# kept inside the scratch folder; the output in `out_var`. Wine exits with
# 53, saying nothing under the runner's quiet set-up, when a DLL the program
# imports is missing: then the loader's messages are asked for.
function(run_host out_var what)
  set(command ${CMAKE_COMMAND} -E env XDG_DATA_HOME=${WORK_DIR}/data ${RUNNER} ${ARGN})
  execute_process(COMMAND ${command} WORKING_DIRECTORY ${build}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(RUNNER AND result EQUAL 53)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env VEZAV_WINEDEBUG=err+module ${command}
      WORKING_DIRECTORY ${build} OUTPUT_QUIET ERROR_VARIABLE error)
    message(FATAL_ERROR "check_package: ${what} exited with 53: a DLL it imports is missing "
      "(the toolchain's, unless the package links them in):\n${error}")
  endif()
  if(NOT result EQUAL 0 OR NOT error STREQUAL "")
    message(FATAL_ERROR "check_package: ${what} exited with ${result}:\n${error}\n${output}")
  endif()
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()

# `expected`: the lines, each ended by "\n" (execute_process reads Windows'
# "\r\n" so).
function(expect_lines what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "check_package: ${what} printed\n${actual}\ninstead of\n${expected}")
  endif()
endfunction()

# The browser host on its default page (examples/page.html of its working
# folder), its renderers our vezav-subprocess, as in its own test.
file(COPY ${SOURCE_DIR}/examples/page.html ${SOURCE_DIR}/examples/page.js
  DESTINATION ${build}/examples)
run_host(output "browser-host" ${build}/browser-host${exe})
# What it prints is what the build's own example prints in the same folder:
# one program, built from the package alone and in the tree, whose own test
# writes its lines out.
if(NOT EXISTS "${EXAMPLE_BROWSER}")
  message(FATAL_ERROR "check_package: no example browser host at '${EXAMPLE_BROWSER}'")
endif()
run_host(expected "the build's example browser host" ${EXAMPLE_BROWSER})
expect_lines("browser-host" "${output}" "${expected}")

# The extension host as the renderer of vezav-host (ours, from the build),
# which names it by the path its own system reads.
set(extension_host ${build}/extension-host${exe})
if(RUNNER)
  string(REPLACE "/" "\\" extension_host "Z:${extension_host}")
endif()
run_host(output "extension-host under vezav-host" ${BUILD_DIR}/bin/vezav-host${exe}
  --subprocess ${extension_host} --eval "greet('host')" --eval "counter.step(5)")
expect_lines("extension-host under vezav-host" "${output}" [[{"id":"1","type":"string","value":"Hello, host!","error":""}
{"id":"2","type":"int","value":5,"error":""}
]])
took("ran both hosts")

if(MODEL STREQUAL "win32")
  # The host's sub-process loads on Windows XP as ours does, and carries the
  # host's own version information (UTF-16 in the resource); the browser
  # host loads there too.
  run("the XP check of extension-host" ${CMAKE_COMMAND} -DEXECUTABLE=${build}/extension-host.exe
    -DOBJDUMP=${OBJDUMP} -P ${SOURCE_DIR}/tests/pe/check_xp_executable.cmake)
  run("the XP check of browser-host" ${CMAKE_COMMAND} -DEXECUTABLE=${build}/browser-host.exe
    -DOBJDUMP=${OBJDUMP} -DCONSOLE_PROGRAM=ON -P ${SOURCE_DIR}/tests/pe/check_xp_executable.cmake)
  file(READ ${build}/extension-host.exe image HEX)
  foreach(text "Example Hosts" "Example Product" "Example host's sub-process" "2.3.4.5"
      "extension-host.exe" "© Example Hosts")
    # UTF-16LE of these texts: each character's Latin-1 byte and a zero
    # (the copyright sign is c2a9 in UTF-8).
    string(HEX "${text}" hex)
    string(REPLACE "c2a9" "a9" hex "${hex}")
    string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
    string(FIND "${image}" "${hex}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "check_package: extension-host.exe's version resource lacks \"${text}\"")
    endif()
  endforeach()
  message(STATUS "check_package: extension-host.exe loads on Windows XP, with the host's version information")
endif()
took("done")
