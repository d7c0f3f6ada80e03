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

set(mark "<!-- snippet: ")
set(failures "")
set(found_files "")
set(snippets 0)
while(TRUE)
  string(FIND "${document}" "${mark}" at)
  if(at EQUAL -1)
    break()
  endif()
  string(LENGTH "${mark}" mark_length)
  math(EXPR at "${at} + ${mark_length}")
  string(SUBSTRING "${document}" ${at} -1 document)
  string(FIND "${document}" " -->" end)
  if(end EQUAL -1)
    string(APPEND failures "  a snippet mark without its end \" -->\"\n")
    break()
  endif()
  string(SUBSTRING "${document}" 0 ${end} file)
  string(SUBSTRING "${document}" ${end} -1 document)
  # The block: from the line after the opening fence to the closing fence.
  string(FIND "${document}" "\n```" open)
  if(open EQUAL -1)
    string(APPEND failures "  the snippet of ${file} has no fenced block after its mark\n")
    break()
  endif()
  math(EXPR open "${open} + 4")
  string(SUBSTRING "${document}" ${open} -1 document)
  string(FIND "${document}" "\n" line_end)
  math(EXPR line_end "${line_end} + 1")
  string(SUBSTRING "${document}" ${line_end} -1 document)
  string(FIND "${document}" "\n```" close)
  if(close EQUAL -1)
    string(APPEND failures "  the snippet of ${file} is not closed\n")
    break()
  endif()
  math(EXPR close "${close} + 1")
  string(SUBSTRING "${document}" 0 ${close} snippet)
  string(SUBSTRING "${document}" ${close} -1 document)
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
