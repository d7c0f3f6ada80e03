# What a host builds on: `cmake --install` puts the library's headers (under
# include/vezav, so that "core/...", "render/..." and the others stay as the
# sources name them), its static libraries, the shipped executable
# (bin/vezav-subprocess), the runtime emulator (share/vezav/emulator, for a
# host's tests), on Windows the toolchain files and the Wine runner
# (share/vezav/cmake, share/vezav/scripts), and a package configuration in
# the prefix. A host writes
# find_package(VezaV) and links VezaV::VezaV, or makes its own sub-process
# with vezav_add_subprocess. The product's own policy (app/), the emulator's
# transport and the tools are not installed.
#
# On Windows the libraries come in both of mingw's thread models, each in a
# folder and an export set of its own: the posix model from this build and
# the win32 model (the one that loads on Windows XP) from the inner build
# (cmake/shipped.cmake), which the outer installation runs.

# The one target a host links: the application object and all below it, the
# language level the headers need, and on Windows the runtime libraries
# linked in, so that a host's programs need no toolchain DLL beside them.
add_library(vezav_package INTERFACE)
target_link_libraries(vezav_package INTERFACE vezav)
target_compile_features(vezav_package INTERFACE cxx_std_20)
if(WIN32)
  target_link_options(vezav_package INTERFACE -static -static-libgcc -static-libstdc++)
endif()
set_target_properties(vezav_package PROPERTIES EXPORT_NAME VezaV)
add_library(VezaV::VezaV ALIAS vezav_package)

set(vezav_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/VezaV)
if(WIN32)
  if(NOT VEZAV_MINGW_THREADS MATCHES "^(posix|win32)$")
    message(FATAL_ERROR "The Windows build takes its thread model from cmake/mingw-i686.cmake "
                        "or cmake/mingw-i686-win32.cmake (VEZAV_MINGW_THREADS)")
  endif()
  set(vezav_library_dir ${CMAKE_INSTALL_LIBDIR}/vezav-${VEZAV_MINGW_THREADS})
  set(vezav_targets_file VezaVTargets-${VEZAV_MINGW_THREADS}.cmake)
else()
  set(vezav_library_dir ${CMAKE_INSTALL_LIBDIR})
  set(vezav_targets_file VezaVTargets.cmake)
endif()

install(TARGETS vezav_base vezav_bridge vezav_runtime vezav_platform vezav_render vezav vezav_package
  EXPORT VezaVTargets
  ARCHIVE DESTINATION ${vezav_library_dir}
  LIBRARY DESTINATION ${vezav_library_dir})
install(EXPORT VezaVTargets NAMESPACE VezaV:: DESTINATION ${vezav_package_dir}
  FILE ${vezav_targets_file})

if(VEZAV_SHIPPED_ONLY)
  # The rest is the outer build's.
  return()
endif()

install(DIRECTORY base bridge runtime render core
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vezav
  FILES_MATCHING PATTERN "*.h")
# Of the platform layer only what the library's headers use; process.h is
# for the tools and tests.
install(FILES platform/platform.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vezav/platform)

# The emulator, for a host's tests: its programs find it as the runtime
# library when it lies beside them (vezav_copy_emulator).
set(VEZAV_EMULATOR_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/vezav/emulator)
install(PROGRAMS $<TARGET_FILE:cef> DESTINATION ${VEZAV_EMULATOR_INSTALL_DIR})

if(WIN32)
  # A host's cross build and its runs under Wine: the toolchain files and
  # the runner, in the places relative to each other they have here.
  install(FILES cmake/mingw-i686.cmake cmake/mingw-i686-win32.cmake
    DESTINATION ${CMAKE_INSTALL_DATADIR}/vezav/cmake)
  install(PROGRAMS scripts/wine-run.sh DESTINATION ${CMAKE_INSTALL_DATADIR}/vezav/scripts)
  set(VEZAV_PACKAGE_THREAD_MODELS posix win32)
  # The inner build's libraries (win32 model) and vezav-subprocess.exe, into
  # the same prefix.
  install(CODE "
    execute_process(COMMAND \"${CMAKE_COMMAND}\" --install \"${CMAKE_BINARY_DIR}/shipped\"
      --prefix \"\${CMAKE_INSTALL_PREFIX}\" RESULT_VARIABLE inner_result)
    if(NOT inner_result EQUAL 0)
      message(FATAL_ERROR \"Installing the win32 thread model's build failed (\${inner_result})\")
    endif()")
else()
  set(VEZAV_PACKAGE_THREAD_MODELS "")
endif()

include(CMakePackageConfigHelpers)
set(VEZAV_SUBPROCESS_INSTALL_FILE ${CMAKE_INSTALL_BINDIR}/vezav-subprocess${CMAKE_EXECUTABLE_SUFFIX})
configure_package_config_file(cmake/VezaVConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/VezaVConfig.cmake
  INSTALL_DESTINATION ${vezav_package_dir}
  PATH_VARS VEZAV_EMULATOR_INSTALL_DIR VEZAV_SUBPROCESS_INSTALL_FILE)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/VezaVConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/package/VezaVConfig.cmake
  ${CMAKE_BINARY_DIR}/package/VezaVConfigVersion.cmake
  cmake/VezaVSubprocess.cmake
  cmake/subprocess.manifest.in
  cmake/subprocess.rc.in
  DESTINATION ${vezav_package_dir})
