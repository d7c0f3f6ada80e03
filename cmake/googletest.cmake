# GoogleTest for the test suites: VEZAV_GTEST names what a suite links, and
# vezav_discover_tests registers a suite's tests with CTest (run from the
# executables' folder, as the runtime runs them) and, on Windows, links in the
# early start of GoogleTest's own thread that Wine's exit needs.
if(CMAKE_CROSSCOMPILING)
  # Debian ships GoogleTest's sources; build them with the cross compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set(VEZAV_GTEST gtest gtest_main)
else()
  find_package(GTest REQUIRED)
  set(VEZAV_GTEST GTest::gtest GTest::gtest_main)
endif()
include(GoogleTest)

function(vezav_discover_tests target)
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/gtest_watcher_thread.cpp)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    WORKING_DIRECTORY ${VEZAV_BIN_DIR})
endfunction()
