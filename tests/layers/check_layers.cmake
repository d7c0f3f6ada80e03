# Dependencies point one way: app -> core -> render -> runtime/platform -> base,
# with the bridge's vocabulary beside base at the bottom.
# Every source and header of the layered folders is read for includes of
# "<folder>/..."; an include of a project folder its own folder may not use
# fails the check, named by file and line. With LINKS_FILE, the CMake targets'
# link libraries are held to the same table.
#
#   cmake -DSOURCE_DIR=<repository> [-DLINKS_FILE=<file>] -P check_layers.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT IS_DIRECTORY "${SOURCE_DIR}")
  message(FATAL_ERROR "check_layers: SOURCE_DIR is no folder: '${SOURCE_DIR}'")
endif()

# The folders each folder may include besides its own.
set(allowed_app core render runtime platform bridge base)
set(allowed_core render runtime platform bridge base)
set(allowed_render runtime platform bridge base)
set(allowed_runtime base)
set(allowed_platform base)
# The bridge's vocabulary: words both sides share, and nothing more.
set(allowed_bridge base)
# The emulator's transport: what its processes send, never what it means.
set(allowed_channel base)
set(allowed_base)
set(allowed_emulator runtime platform channel base)
set(allowed_tools core render runtime platform bridge channel base)
# The harness drives the emulator through its test exports, and starts the
# product's modules only through the product's public interface.
set(allowed_harness core render emulator runtime platform channel base)
# A host program sees the product from the top, like any host.
set(allowed_examples app core render runtime platform base)
set(layers app core render runtime platform bridge channel base emulator tools harness examples)

set(violations)

# Adds `what` to the violations unless `from` may depend on `to`.
function(check_direction from to what)
  if(to STREQUAL from OR to IN_LIST allowed_${from})
    return()
  endif()
  string(JOIN ", " may ${from} ${allowed_${from}})
  set(violations ${violations} "${what}, but ${from}/ may use only ${may}" PARENT_SCOPE)
endfunction()
set(files_read 0)
set(includes_checked 0)

foreach(layer IN LISTS layers)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${layer}")
    message(FATAL_ERROR "check_layers: the folder ${layer}/ is missing")
  endif()
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
    "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.hpp" "${SOURCE_DIR}/${layer}/*.c"
    "${SOURCE_DIR}/${layer}/*.cc" "${SOURCE_DIR}/${layer}/*.cpp" "${SOURCE_DIR}/${layer}/*.inl")
  if(NOT sources)
    message(FATAL_ERROR "check_layers: no source in ${layer}/")
  endif()
  foreach(source IN LISTS sources)
    math(EXPR files_read "${files_read} + 1")
    file(READ "${SOURCE_DIR}/${source}" text)
    # One list element per line: the characters CMake's lists treat
    # specially go first, so that line numbers stay true.
    string(REPLACE "\\" "<bs>" text "${text}")
    string(REPLACE ";" "<sc>" text "${text}")
    string(REPLACE "[" "<lb>" text "${text}")
    string(REPLACE "]" "<rb>" text "${text}")
    string(REPLACE "\r" "" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      # A host's code is written in the product's terms, never the runtime's
      # C records or functions.
      if(layer STREQUAL "examples")
        if(line MATCHES "(cef_[a-z0-9_]+_t)([^a-z0-9_]|$)")
          list(APPEND violations "${source}:${number}: examples/ names the runtime record ${CMAKE_MATCH_1}")
        elseif(line MATCHES "(^|[^A-Za-z0-9_])(cef_[a-z0-9_]+)")
          list(APPEND violations "${source}:${number}: examples/ names the runtime's ${CMAKE_MATCH_2}")
        endif()
      endif()
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<](([^/\">]+)/[^\">]*)[\">]")
        continue()
      endif()
      set(target "${CMAKE_MATCH_1}")
      set(folder "${CMAKE_MATCH_2}")
      # Only the project's own folders are layers; system headers are not.
      if(NOT IS_DIRECTORY "${SOURCE_DIR}/${folder}")
        continue()
      endif()
      math(EXPR includes_checked "${includes_checked} + 1")
      check_direction(${layer} ${folder} "${source}:${number}: ${layer}/ includes \"${target}\"")
    endforeach()
  endforeach()
endforeach()

if(includes_checked EQUAL 0)
  message(FATAL_ERROR "check_layers: read ${files_read} files and found no include of a project folder")
endif()

# The link libraries of the layers' targets, as the build defines them.
set(layer_of_vezav_base base)
set(layer_of_vezav_runtime runtime)
set(layer_of_vezav_platform platform)
set(layer_of_vezav_process platform)
set(layer_of_vezav_bridge bridge)
set(layer_of_vezav_channel channel)
set(layer_of_vezav_render render)
set(layer_of_vezav core)
set(layer_of_vezav_app app)
set(layer_of_vezav_host_protocol tools)
set(layer_of_vezav-host tools)
set(layer_of_cef emulator)
set(layer_of_cef_incomplete emulator)
set(layer_of_vezav_harness harness)
set(layer_of_vezav_product_harness harness)
set(layer_of_vezav-example-host examples)
set(layer_of_vezav-example-browser examples)
set(links_checked 0)
if(LINKS_FILE)
  # Sets LINKED_TARGETS and LINKS_<target> for each.
  include("${LINKS_FILE}")
  foreach(target IN LISTS LINKED_TARGETS)
    set(layer "${layer_of_${target}}")
    if(NOT layer)
      message(FATAL_ERROR "check_layers: no layer known for the target ${target}")
    endif()
    foreach(library IN LISTS LINKS_${target})
      set(library_layer "${layer_of_${library}}")
      if(NOT library_layer)
        continue()  # not ours: the system's or a package's
      endif()
      math(EXPR links_checked "${links_checked} + 1")
      check_direction(${layer} ${library_layer}
        "target ${target} (${layer}/) links ${library} (${library_layer}/)")
    endforeach()
  endforeach()
  if(links_checked EQUAL 0)
    message(FATAL_ERROR "check_layers: ${LINKS_FILE} names no link between the layers' targets")
  endif()
endif()

list(LENGTH violations count)
if(count GREATER 0)
  string(JOIN "\n" report ${violations})
  message(FATAL_ERROR "check_layers: dependencies against the layers' direction "
    "(app -> core -> render -> runtime/platform -> base; the emulator never reaches "
    "core or render; bridge and channel only base, render never channel; platform "
    "never runtime), "
    "${count} found:\n${report}")
endif()
message(STATUS "check_layers: ${files_read} files, ${includes_checked} includes"
  " and ${links_checked} links between layers, all in the allowed direction")
