# The guide's code is the examples' code: every fenced block that follows a
# line "<!-- snippet: FILE -->" in the document must be found, verbatim, in
# FILE (a path below SOURCE_DIR), so that a snippet is code that is compiled
# and run. Each file of FILES must have one snippet at least, so that taking
# the marks away fails too. Every failure is named before the check fails.
#
#   cmake -DDOCUMENT=<README.md> -DSOURCE_DIR=<repository> "-DFILES=<a;b>"
#         -P check_snippets.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${DOCUMENT}")
  message(FATAL_ERROR "check_snippets: no document at '${DOCUMENT}'")
endif()
file(READ "${DOCUMENT}" document)

# Cuts the variable named `text` at the first `needle`: `head` is what comes
# before it, `text` what follows `skip` characters past its start, and
# `found` whether it is there at all.
function(cut text needle skip)
  string(FIND "${${text}}" "${needle}" at)
  if(at EQUAL -1)
    set(found FALSE PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${${text}}" 0 ${at} before)
  math(EXPR after "${at} + ${skip}")
  string(SUBSTRING "${${text}}" ${after} -1 rest)
  set(head "${before}" PARENT_SCOPE)
  set(${text} "${rest}" PARENT_SCOPE)
  set(found TRUE PARENT_SCOPE)
endfunction()

set(mark "<!-- snippet: ")
string(LENGTH "${mark}" mark_length)
set(failures "")
set(found_files "")
set(snippets 0)
while(TRUE)
  cut(document "${mark}" ${mark_length})
  if(NOT found)
    break()
  endif()
  cut(document " -->" 4)
  if(NOT found)
    string(APPEND failures "  a snippet mark without its end \" -->\"\n")
    break()
  endif()
  set(file "${head}")
  # The block: from the line after the opening fence to the closing fence.
  cut(document "\n```" 4)
  if(found)
    cut(document "\n" 1)
  endif()
  if(found)
    cut(document "\n```" 1)
  endif()
  if(NOT found)
    string(APPEND failures "  the snippet of ${file} has no whole fenced block after its mark\n")
    break()
  endif()
  set(snippet "${head}\n")
  math(EXPR snippets "${snippets} + 1")

  if(NOT EXISTS "${SOURCE_DIR}/${file}")
    string(APPEND failures "  a snippet names ${file}, which does not exist\n")
    continue()
  endif()
  file(READ "${SOURCE_DIR}/${file}" source)
  string(FIND "${source}" "${snippet}" place)
  if(place EQUAL -1)
    string(REGEX MATCH "^[^\n]*" first_line "${snippet}")
    string(APPEND failures
      "  a snippet is no longer found verbatim in ${file}: the one beginning \"${first_line}\"\n")
  else()
    list(APPEND found_files "${file}")
  endif()
endwhile()

foreach(file IN LISTS FILES)
  if(NOT file IN_LIST found_files)
    string(APPEND failures "  ${file} has no snippet found in the document\n")
  endif()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "check_snippets: ${DOCUMENT}:\n${failures}")
endif()
message(STATUS "check_snippets: ${snippets} snippets found verbatim")
