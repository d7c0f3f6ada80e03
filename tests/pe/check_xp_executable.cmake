# Checks that a built Windows executable loads and runs on Windows XP SP3 and
# later as a GUI program: every import is a function that XP SP3's system
# DLLs export (winxp-exports.json beside this script), the PE header names
# the GUI subsystem with OS and subsystem versions of at most 5.1, and the
# application manifest (asInvoker, compatible with Vista to 11) and the
# version resource are embedded. With CONSOLE_PROGRAM (the example hosts),
# only what makes a program load on XP: the imports and the header's
# versions, whatever its subsystem, with no resources expected. Reads the
# file with objdump; runs on the build machine.
#
#   cmake -DEXECUTABLE=app.exe -DOBJDUMP=i686-w64-mingw32-objdump
#         [-DEXPORTS=winxp-exports.json] [-DCONSOLE_PROGRAM=ON]
#         -P check_xp_executable.cmake
cmake_minimum_required(VERSION 3.25)

if(NOT EXECUTABLE OR NOT OBJDUMP)
  message(FATAL_ERROR "EXECUTABLE and OBJDUMP must be given")
endif()
if(NOT EXPORTS)
  set(EXPORTS ${CMAKE_CURRENT_LIST_DIR}/winxp-exports.json)
endif()
if(NOT EXISTS "${EXECUTABLE}")
  message(FATAL_ERROR "${EXECUTABLE}: no such file")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${EXECUTABLE}
  OUTPUT_VARIABLE dump ERROR_VARIABLE dump_error RESULT_VARIABLE dump_result)
if(NOT dump_result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXECUTABLE} failed: ${dump_error}")
endif()
file(READ ${EXPORTS} exports_json)

set(failures "")
macro(fail text)
  list(APPEND failures "${text}")
endmacro()

# Header: the GUI subsystem (2), and versions that XP (5.1) accepts.
if(NOT dump MATCHES "\nSubsystem[ \t]+([0-9a-fA-F]+)")
  fail("no Subsystem field in the header")
elseif(NOT CONSOLE_PROGRAM AND NOT CMAKE_MATCH_1 STREQUAL "00000002")
  fail("subsystem ${CMAKE_MATCH_1}, not 00000002 (Windows GUI)")
endif()
foreach(kind OSystem Subsystem)
  if(NOT dump MATCHES "\nMajor${kind}Version[ \t]+([0-9]+)\nMinor${kind}Version[ \t]+([0-9]+)")
    fail("no ${kind} version in the header")
  elseif(CMAKE_MATCH_1 GREATER 5 OR (CMAKE_MATCH_1 EQUAL 5 AND CMAKE_MATCH_2 GREATER 1))
    fail("${kind} version ${CMAKE_MATCH_1}.${CMAKE_MATCH_2} is above 5.1")
  endif()
endforeach()

# Imports: the dump lists each DLL ("DLL Name: X") and then one line per
# function: address, hint or ordinal, name ("<none>" when by ordinal).
string(REPLACE ";" "\\;" dump_lines "${dump}")
string(REPLACE "\n" ";" dump_lines "${dump_lines}")
set(dll "")
set(import_count 0)
foreach(line IN LISTS dump_lines)
  if(line MATCHES "^\tDLL Name: (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" dll)
    string(TOLOWER "${dll}" dll)
    string(JSON known ERROR_VARIABLE unknown GET "${exports_json}" dlls ${dll} exports)
    if(unknown)
      fail("imports from ${dll}, a DLL the XP SP3 list does not have")
      set(dll "")
    else()
      set(exports_of_dll "${known}")
    endif()
  elseif(dll AND line MATCHES "^\t[0-9a-fA-F]+\t +[0-9]+  (.*)$")
    string(STRIP "${CMAKE_MATCH_1}" name)
    math(EXPR import_count "${import_count} + 1")
    if(name STREQUAL "" OR name STREQUAL "<none>")
      fail("${dll}: an import by ordinal, which no list can vouch for")
    else()
      string(FIND "${exports_of_dll}" "\"${name}\"" found)
      if(found EQUAL -1)
        fail("${dll}!${name} is not exported by Windows XP SP3")
      endif()
    endif()
  elseif(NOT line MATCHES "^\t")
    set(dll "")
  endif()
endforeach()
if(import_count EQUAL 0)
  fail("no imported function found in the dump")
endif()

# Resources: the directory's first level lists the types present, as
# "Entry: ID: 0x000018" (24, RT_MANIFEST) and 0x000010 (16, RT_VERSION).
if(CONSOLE_PROGRAM)
  # None expected.
elseif(NOT dump MATCHES "The \\.rsrc Resource Directory section:\n(.*)")
  fail("no resource section")
else()
  set(resources "${CMAKE_MATCH_1}")
  if(NOT resources MATCHES "\n[0-9a-fA-F]+   Entry: ID: 0x0*18,")
    fail("no application manifest (resource type 24)")
  endif()
  if(NOT resources MATCHES "\n[0-9a-fA-F]+   Entry: ID: 0x0*10,")
    fail("no version resource (resource type 16)")
  endif()
endif()

# The manifest's text is stored as it is, so its key parts can be found in
# the file's bytes.
if(NOT CONSOLE_PROGRAM)
  file(READ ${EXECUTABLE} image HEX)
  foreach(text
      [[level="asInvoker"]]
      "{e2011457-1546-43c5-a5fe-008deee3d3f0}"  # Vista
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"  # 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"  # 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"  # 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}") # 10 and 11
    string(HEX "${text}" text_hex)
    string(FIND "${image}" "${text_hex}" found)
    if(found EQUAL -1)
      fail("the manifest lacks ${text}")
    endif()
  endforeach()
endif()

list(LENGTH failures failure_count)
if(failure_count GREATER 0)
  list(JOIN failures "\n  " report)
  message(FATAL_ERROR "${EXECUTABLE} would not run as it must on Windows XP SP3 and later:\n  ${report}")
endif()
if(CONSOLE_PROGRAM)
  message(STATUS "${EXECUTABLE}: ${import_count} imports, all in Windows XP SP3; header versions of XP")
else()
  message(STATUS "${EXECUTABLE}: ${import_count} imports, all in Windows XP SP3; GUI subsystem; manifest and version resource present")
endif()
