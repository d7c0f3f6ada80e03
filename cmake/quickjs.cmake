# vezav_quickjs: the emulator's script engine, compiled from Debian's QuickJS
# source package, which scripts/fetch-quickjs.sh unpacks (scripts/install-deps.sh
# runs it). The engine is built with its own flags, not our warning set, and
# its header is a system header, so that our -Wpedantic sees only our code.
set(VEZAV_QUICKJS_DIR "${PROJECT_SOURCE_DIR}/.cache/quickjs/quickjs-2025.04.26"
    CACHE PATH "The unpacked QuickJS source package")
if(NOT EXISTS "${VEZAV_QUICKJS_DIR}/quickjs.c")
  message(FATAL_ERROR "No QuickJS source in ${VEZAV_QUICKJS_DIR}: run scripts/install-deps.sh "
                      "(or scripts/fetch-quickjs.sh) first")
endif()

add_library(vezav_quickjs STATIC
  ${VEZAV_QUICKJS_DIR}/quickjs.c
  ${VEZAV_QUICKJS_DIR}/libregexp.c
  ${VEZAV_QUICKJS_DIR}/libunicode.c
  ${VEZAV_QUICKJS_DIR}/cutils.c
  ${VEZAV_QUICKJS_DIR}/dtoa.c)
file(READ "${VEZAV_QUICKJS_DIR}/VERSION" vezav_quickjs_version)
string(STRIP "${vezav_quickjs_version}" vezav_quickjs_version)
target_compile_definitions(vezav_quickjs PRIVATE _GNU_SOURCE
  "CONFIG_VERSION=\"${vezav_quickjs_version}\"")
target_include_directories(vezav_quickjs SYSTEM INTERFACE ${VEZAV_QUICKJS_DIR})
set_target_properties(vezav_quickjs PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 11
  C_EXTENSIONS ON)
# The engine relies on wrapping signed arithmetic, and packs opcodes with
# shifts that UBSan's shift check reports for ordinary scripts.
target_compile_options(vezav_quickjs PRIVATE -w -fwrapv
  $<$<C_COMPILER_ID:GNU,Clang>:-fno-sanitize=shift>)
# A function or table of its own section each, so that the emulator's link
# leaves out what nothing calls (a renderer keeps all of its code resident).
target_compile_options(vezav_quickjs PRIVATE -ffunction-sections -fdata-sections)
if(WIN32)
  # 32-bit x87 arithmetic would round numbers' texts wrongly.
  target_compile_options(vezav_quickjs PRIVATE -msse2 -mfpmath=sse)
  target_compile_definitions(vezav_quickjs PRIVATE __USE_MINGW_ANSI_STDIO)
  target_link_libraries(vezav_quickjs INTERFACE m)
else()
  target_link_libraries(vezav_quickjs INTERFACE m pthread)
endif()
