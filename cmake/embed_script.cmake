# Embeds a script of ours in the product (cmake -P, at build time): writes a
# C++ header holding the script's text in two parts, <NAME>Start and
# <NAME>Rest, split at its one line "// @insert <what>@ ...", where the
# caller puts a text of its own between them. The comment lines at the top
# are left out, so that the script's lines are numbered from its code. Every
# name k<Capital>... in the script is a constant of CONSTANTS (a C++ header
# declaring one integer a line, "inline constexpr int kName = 12;") and is
# written in as its number; a name CONSTANTS lacks fails the build.
#   -DSCRIPT=<.js> -DCONSTANTS=<.h> -DNAME=<C++ name> -DNAMESPACE=<C++ namespace> -DOUTPUT=<.h>
foreach(variable SCRIPT CONSTANTS NAME NAMESPACE OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "embed_script.cmake needs -D${variable}=...")
  endif()
endforeach()

file(READ "${CONSTANTS}" declarations)
string(REGEX MATCHALL "constexpr int k[A-Za-z0-9]+ = -?[0-9]+;" declarations "${declarations}")
if(NOT declarations)
  message(FATAL_ERROR "${CONSTANTS} declares no constant")
endif()

file(READ "${SCRIPT}" script)
string(REPLACE "\r" "" script "${script}")
# The comment lines at the top, and the last line's end.
string(REGEX REPLACE "^(//[^\n]*\n)+" "" script "${script}")
string(REGEX REPLACE "\n+$" "" script "${script}")

# A name's boundaries are matched, so two names one character apart take two
# passes.
set(boundary "[^A-Za-z0-9_$]")
foreach(declaration IN LISTS declarations)
  string(REGEX MATCH "(k[A-Za-z0-9]+) = (-?[0-9]+)" declaration "${declaration}")
  set(constant ${CMAKE_MATCH_1})
  set(value ${CMAKE_MATCH_2})
  foreach(pass 1 2)
    string(REGEX REPLACE "(${boundary})${constant}(${boundary})" "\\1${value}\\2"
           script "${script}")
  endforeach()
endforeach()

# The insertion line, which may name constants of the caller's.
string(REGEX MATCHALL "\n *// @insert [^\n]*" insertions "${script}")
list(LENGTH insertions insertion_count)
if(NOT insertion_count EQUAL 1)
  message(FATAL_ERROR "${SCRIPT} has ${insertion_count} lines \"// @insert ...@\", not one")
endif()
string(FIND "${script}" "${insertions}" at)
string(SUBSTRING "${script}" 0 ${at} start)
string(LENGTH "${insertions}" length)
math(EXPR at "${at} + ${length}")
string(SUBSTRING "${script}" ${at} -1 rest)

foreach(part start rest)
  if("${${part}}" MATCHES "${boundary}(k[A-Z][A-Za-z0-9]*)")
    message(FATAL_ERROR "${SCRIPT} names ${CMAKE_MATCH_1}, which ${CONSTANTS} does not declare")
  endif()
  if("${${part}}" MATCHES "[)]vezav_script\"")
    message(FATAL_ERROR "${SCRIPT} holds the end of the raw string that embeds it")
  endif()
endforeach()

get_filename_component(script_name "${SCRIPT}" NAME)
get_filename_component(constants_name "${CONSTANTS}" NAME)
file(WRITE "${OUTPUT}.new"
  "// Made from ${script_name} and ${constants_name} by embed_script.cmake: edit those.\n"
  "#pragma once\n\n"
  "namespace ${NAMESPACE} {\n\n"
  "inline constexpr char16_t ${NAME}Start[] = uR\"vezav_script(${start})vezav_script\";\n"
  "inline constexpr char16_t ${NAME}Rest[] = uR\"vezav_script(${rest})vezav_script\";\n\n"
  "}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
