# Writes the page DOM's script (cmake -P, at build time), which
# vezav-precompile then compiles: emulator/page_dom.js followed by the module
# table of Debian's domino, every .js file of DOMINO_DIR as a function.
#   -DLOADER=<page_dom.js> -DDOMINO_DIR=<the package's lib folder> -DOUTPUT=<script>
foreach(variable LOADER DOMINO_DIR OUTPUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "page_dom.cmake needs -D${variable}=...")
  endif()
endforeach()
if(NOT EXISTS "${DOMINO_DIR}/index.js")
  message(FATAL_ERROR "No domino in ${DOMINO_DIR}: run scripts/install-deps.sh (package node-domino)")
endif()

file(READ "${LOADER}" script)
string(APPEND script "({\n")
file(GLOB modules RELATIVE "${DOMINO_DIR}" "${DOMINO_DIR}/*.js")
list(SORT modules)
foreach(module IN LISTS modules)
  string(REGEX REPLACE "\\.js$" "" name "${module}")
  file(READ "${DOMINO_DIR}/${module}" text)
  string(APPEND script "\"./${name}\": function (module, exports, require, global, console, "
                       "setTimeout, clearTimeout, setInterval, clearInterval) {\n${text}\n},\n")
endforeach()
string(APPEND script "})\n")

file(WRITE "${OUTPUT}.new" "${script}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
