# vezav_add_subprocess: a sub-process executable over VezaV::VezaV, ours
# (vezav-subprocess) and a host's alike. Installed with the package.
#
#   vezav_add_subprocess(<target> SOURCES <file>... [VERSION <a.b.c.d>]
#     [COMPANY <text>] [PRODUCT <text>] [DESCRIPTION <text>] [COPYRIGHT <text>])
#
# On Windows the program is what the runtime of this branch needs of a
# sub-process wherever it runs, Windows XP SP3 to 11: a GUI program (no
# console window for each process the runtime starts) whose header names
# system and subsystem version 5.1, compiled against XP's API
# (_WIN32_WINNT 0x0501: the headers refuse what XP lacks), with the
# compatibility manifest (asInvoker; Vista to 11, without which they report
# an older version to the runtime) and a version resource of the given
# values. VERSION has one to four numbers (0 to 65535), padded with zeros;
# it defaults to the project's version, or 1.0.0.0. PRODUCT defaults to the
# project's name, DESCRIPTION to the target's name, COMPANY and COPYRIGHT to
# nothing. Its imports are all in XP SP3 when the package's win32 thread
# model is built with (the posix model's runtime imports Vista's
# GetTickCount64). Elsewhere it is a plain executable.

set(VEZAV_SUBPROCESS_TEMPLATES ${CMAKE_CURRENT_LIST_DIR})
if(WIN32)
  # At file scope, as CMake requires.
  enable_language(RC)
endif()

# The text of a value in a resource script's string: a quote is doubled.
function(vezav_rc_text out text)
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The text of a value in XML character data.
function(vezav_xml_text out text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  string(REPLACE ">" "&gt;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

function(vezav_add_subprocess target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "VERSION;COMPANY;PRODUCT;DESCRIPTION;COPYRIGHT"
    "SOURCES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vezav_add_subprocess(${target}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "vezav_add_subprocess(${target}): no SOURCES")
  endif()
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE VezaV::VezaV)
  if(NOT WIN32)
    return()
  endif()

  if(NOT DEFINED arg_VERSION)
    set(arg_VERSION "${PROJECT_VERSION}")
    if(arg_VERSION STREQUAL "")
      set(arg_VERSION 1.0.0.0)
    endif()
  endif()
  if(NOT arg_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
    message(FATAL_ERROR "vezav_add_subprocess(${target}): VERSION \"${arg_VERSION}\" is not one to four numbers a.b.c.d")
  endif()
  string(REPLACE "." ";" numbers "${arg_VERSION}")
  list(LENGTH numbers count)
  while(count LESS 4)
    list(APPEND numbers 0)
    math(EXPR count "${count} + 1")
  endwhile()
  foreach(number IN LISTS numbers)
    if(number GREATER 65535)
      message(FATAL_ERROR "vezav_add_subprocess(${target}): VERSION ${arg_VERSION} has a number above 65535")
    endif()
  endforeach()
  list(JOIN numbers "." vezav_version)
  list(JOIN numbers "," vezav_version_commas)
  if(NOT DEFINED arg_PRODUCT)
    set(arg_PRODUCT "${PROJECT_NAME}")
  endif()
  if(NOT DEFINED arg_DESCRIPTION)
    set(arg_DESCRIPTION "${target}")
  endif()
  foreach(value COMPANY PRODUCT DESCRIPTION COPYRIGHT)
    string(TOLOWER ${value} name)
    vezav_rc_text(vezav_${name}_rc "${arg_${value}}")
  endforeach()
  vezav_rc_text(vezav_target_rc "${target}")
  vezav_xml_text(vezav_description_xml "${arg_DESCRIPTION}")
  # An assembly's name: dotted parts of letters, digits, '-' and '_'.
  set(vezav_assembly_name "${arg_COMPANY}.${arg_PRODUCT}.${target}")
  string(REGEX REPLACE "[^A-Za-z0-9._-]" "" vezav_assembly_name "${vezav_assembly_name}")
  string(REGEX REPLACE "\\.\\.+" "." vezav_assembly_name "${vezav_assembly_name}")
  string(REGEX REPLACE "^\\.|\\.$" "" vezav_assembly_name "${vezav_assembly_name}")

  set(resources ${CMAKE_CURRENT_BINARY_DIR}/${target}.resources)
  set(vezav_manifest ${resources}/${target}.manifest)
  configure_file(${VEZAV_SUBPROCESS_TEMPLATES}/subprocess.manifest.in ${vezav_manifest} @ONLY)
  configure_file(${VEZAV_SUBPROCESS_TEMPLATES}/subprocess.rc.in ${resources}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${resources}/${target}.rc)
  set_property(SOURCE ${resources}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS ${vezav_manifest})
  target_compile_definitions(${target} PRIVATE _WIN32_WINNT=0x0501 WINVER=0x0501)
  target_link_options(${target} PRIVATE
    -Wl,--subsystem,windows:5.01 -Wl,--major-os-version,5 -Wl,--minor-os-version,1)
endfunction()
