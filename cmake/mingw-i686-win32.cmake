# The shipped executable's cross build: mingw-w64's win32 thread model, whose
# runtime libraries use only what Windows XP has (no winpthreads).
set(VEZAV_MINGW_THREADS win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-i686.cmake)
