# What a host builds on: `cmake --install` puts the library's headers (under
# include/vezav, so that "core/...", "render/..." and the others stay as the
# sources name them), its static libraries and a package configuration in the
# prefix. A host writes find_package(VezaV) and links VezaV::VezaV. The
# product's own policy (app/), the emulator and the tools are not installed.

# The one target a host links: the application object and all below it, and
# the language level the headers need.
add_library(vezav_package INTERFACE)
target_link_libraries(vezav_package INTERFACE vezav)
target_compile_features(vezav_package INTERFACE cxx_std_20)
set_target_properties(vezav_package PROPERTIES EXPORT_NAME VezaV)
add_library(VezaV::VezaV ALIAS vezav_package)

set(vezav_installed_libraries
  vezav_base vezav_bridge vezav_runtime vezav_platform vezav_render vezav vezav_package)
install(TARGETS ${vezav_installed_libraries}
  EXPORT VezaVTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY base bridge runtime render core
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vezav
  FILES_MATCHING PATTERN "*.h")
# Of the platform layer only what the library's headers use; process.h is
# for the tools and tests.
install(FILES platform/platform.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vezav/platform)

set(vezav_package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/VezaV)
install(EXPORT VezaVTargets NAMESPACE VezaV:: DESTINATION ${vezav_package_dir})
include(CMakePackageConfigHelpers)
configure_package_config_file(cmake/VezaVConfig.cmake.in
  ${CMAKE_BINARY_DIR}/package/VezaVConfig.cmake
  INSTALL_DESTINATION ${vezav_package_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/VezaVConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/package/VezaVConfig.cmake
  ${CMAKE_BINARY_DIR}/package/VezaVConfigVersion.cmake
  DESTINATION ${vezav_package_dir})
