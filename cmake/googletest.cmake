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

# Labels and time limits, given to a suite's tests once CTest has listed
# them, each list naming tests or whole suites:
#   vezav_discover_tests(<target> [SLOW <name>...] [AWAITING_THE_RUNTIME <name>...])
# SLOW: tests of seconds each, labelled `slow`, which the edit-build-test loop
# leaves out (ctest -LE slow). AWAITING_THE_RUNTIME: tests that wait for the
# runtime's browser process to call a slot of ours (a load's end, a reply);
# a slot left null there never calls, so such a test ends after a short time
# of its own (a slow one after a longer one) rather than by its own waits of
# a minute and more. Every test run under Wine is labelled `wine`.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(VEZAV_AWAIT_TIMEOUT 60)
  set(VEZAV_SLOW_AWAIT_TIMEOUT 180)
else()
  set(VEZAV_AWAIT_TIMEOUT 20)
  set(VEZAV_SLOW_AWAIT_TIMEOUT 90)
endif()

function(vezav_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SLOW;AWAITING_THE_RUNTIME")
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/gtest_watcher_thread.cpp)
  endif()
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    TEST_LIST ${target}_TESTS
    WORKING_DIRECTORY ${VEZAV_BIN_DIR})
  set(wine OFF)
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    set(wine ON)
  endif()
  # Read by CTest after the discovered tests, whose names it lists.
  set(properties ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  file(WRITE ${properties} "set(wine ${wine})
set(slow [==[${arg_SLOW}]==])
set(awaiting [==[${arg_AWAITING_THE_RUNTIME}]==])
set(known)
foreach(test IN LISTS ${target}_TESTS)
" [=[
  string(FIND "${test}" "." dot)
  string(SUBSTRING "${test}" 0 ${dot} suite)
  list(APPEND known "${test}" "${suite}")
  set(labels)
  set(timeout)
  if(wine)
    list(APPEND labels wine)
  endif()
  # CTest's files know no IN_LIST.
  list(FIND awaiting "${test}" by_name)
  list(FIND awaiting "${suite}" by_suite)
  if(NOT by_name EQUAL -1 OR NOT by_suite EQUAL -1)
    set(timeout ]=] ${VEZAV_AWAIT_TIMEOUT} [=[)
  endif()
  list(FIND slow "${test}" by_name)
  list(FIND slow "${suite}" by_suite)
  if(NOT by_name EQUAL -1 OR NOT by_suite EQUAL -1)
    list(APPEND labels slow)
    if(timeout)
      set(timeout ]=] ${VEZAV_SLOW_AWAIT_TIMEOUT} [=[)
    endif()
  endif()
  if(labels)
    set_tests_properties("${test}" PROPERTIES LABELS "${labels}")
  endif()
  if(timeout)
    set_tests_properties("${test}" PROPERTIES TIMEOUT ${timeout})
  endif()
endforeach()
# A renamed test must not leave its list quietly (once the suite is built
# and its tests are listed).
foreach(name IN LISTS slow awaiting)
  list(FIND known "${name}" at)
  if(known AND at EQUAL -1)
    message(FATAL_ERROR "${CMAKE_CURRENT_LIST_FILE}: no test or suite is named ${name}")
  endif()
endforeach()
]=])
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties})
endfunction()
