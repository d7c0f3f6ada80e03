# The shipped executable and the libraries it links. The Windows build
# compiles them twice: once with the rest (tests link the `vezav` library in
# process), and once for the executable itself (and the example hosts) in an
# inner build with the toolchain's win32 thread model. The posix model's libraries (libgcc's
# unwinder, libstdc++'s guards) pull in winpthreads, which imports Vista's
# GetTickCount64; the win32 model keeps the executable loadable on XP. The
# installation installs both builds' libraries, as the package's two models
# (cmake/install.cmake).

include(${CMAKE_CURRENT_LIST_DIR}/VezaVSubprocess.cmake)

# The bottom layer: plain text helpers and the exception types, which every
# other layer may use and which use nothing of ours.
add_library(vezav_base STATIC
  base/utf.cpp
  base/VezaV.Exceptions.cpp)
vezav_target(vezav_base)
set_target_properties(vezav_base PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The bridge's vocabulary (message names, request kinds, argument places),
# header only: the renderer's side and the browser's side share it.
add_library(vezav_bridge INTERFACE)
target_include_directories(vezav_bridge INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/vezav>)

# Our declarations of the runtime's C interface and the C++ helpers over it.
add_library(vezav_runtime STATIC
  runtime/browser_defaults.cpp
  runtime/cef_callback_object.cpp
  runtime/cef_entry_points.cpp
  runtime/cef_string.cpp
  runtime/cef_wrappers.cpp)
vezav_target(vezav_runtime)
set_target_properties(vezav_runtime PROPERTIES POSITION_INDEPENDENT_CODE ON)

# What the shipped executable needs of the operating system.
add_library(vezav_platform STATIC
  platform/platform_common.cpp
  platform/platform_posix.cpp
  platform/platform_windows.cpp)
vezav_target(vezav_platform)
target_link_libraries(vezav_platform PUBLIC vezav_base)
set_target_properties(vezav_platform PROPERTIES POSITION_INDEPENDENT_CODE ON)
if(WIN32)
  # The headers refuse what XP SP3 lacks.
  target_compile_definitions(vezav_platform PRIVATE ${VEZAV_XP_API})
  target_link_libraries(vezav_platform PUBLIC shell32)
else()
  target_link_libraries(vezav_platform PUBLIC ${CMAKE_DL_LIBS})
endif()

# What serves a renderer: the render-process handler, the script bridge,
# conversion, native values and extension registration.
add_library(vezav_render STATIC
  render/VezaV.Bridge.cpp
  render/VezaV.ExtensionRegistration.cpp
  render/VezaV.Handler.RenderProcess.cpp
  render/VezaV.PageReader.cpp
  render/VezaV.NativeGuard.cpp
  render/VezaV.NativeValue.cpp
  render/VezaV.PageTree.cpp
  render/VezaV.RTTIExtension.cpp
  render/VezaV.RunInRender.cpp
  render/VezaV.ScriptBridge.cpp
  render/VezaV.ScriptTree.cpp
  render/VezaV.Utils.cpp)
vezav_target(vezav_render)
target_link_libraries(vezav_render PUBLIC vezav_bridge vezav_runtime vezav_platform vezav_base)
# The guarded reader's script is a file of its own, embedded at build time
# with the constants of its answers' layout written in. Where node is found,
# its syntax is checked first; node is no build dependency.
set(vezav_reader_script ${PROJECT_SOURCE_DIR}/render/VezaV.PageReader.js)
set(vezav_reader_layout ${PROJECT_SOURCE_DIR}/render/VezaV.PageReader.Layout.h)
set(vezav_reader_header ${CMAKE_BINARY_DIR}/generated/render/VezaV.PageReader.Script.h)
find_program(VEZAV_NODE NAMES node nodejs)
set(vezav_reader_check)
if(VEZAV_NODE)
  set(vezav_reader_check COMMAND ${VEZAV_NODE} --check ${vezav_reader_script})
endif()
add_custom_command(OUTPUT ${vezav_reader_header}
  ${vezav_reader_check}
  COMMAND ${CMAKE_COMMAND} -DSCRIPT=${vezav_reader_script} -DCONSTANTS=${vezav_reader_layout}
          -DNAME=kPageReaderScript -DNAMESPACE=VezaV -DOUTPUT=${vezav_reader_header}
          -P ${PROJECT_SOURCE_DIR}/cmake/embed_script.cmake
  DEPENDS ${vezav_reader_script} ${vezav_reader_layout} ${PROJECT_SOURCE_DIR}/cmake/embed_script.cmake
  COMMENT "Embedding the guarded reader's script"
  VERBATIM)
target_sources(vezav_render PRIVATE ${vezav_reader_header})
target_include_directories(vezav_render PRIVATE ${CMAKE_BINARY_DIR}/generated)

# The library a host links for its own sub-process or browser process: the
# application object and its handlers, and all below them. No policy of the
# product's: a host starts the runtime with its own settings.
add_library(vezav STATIC
  core/VezaV.Core.App.cpp
  core/VezaV.Core.App.Extensions.cpp
  core/VezaV.Core.App.Operations.cpp
  core/VezaV.Client.cpp
  core/VezaV.Handler.BrowserProcess.cpp
  core/VezaV.Handler.ResourceBundle.cpp
  core/VezaV.ScriptClient.cpp
  core/VezaV.ScriptTreeMessage.cpp
  core/VezaV.ScriptTreeResult.cpp)
vezav_target(vezav)
target_link_libraries(vezav PUBLIC vezav_render)

# The product's own policy (its cache folder, one renderer process) and main
# routine: vezav-subprocess is one user of the library among others.
add_library(vezav_app STATIC
  app/SubProcessMain.cpp
  app/uCommon.cpp)
vezav_target(vezav_app)
target_link_libraries(vezav_app PUBLIC vezav)

if(WIN32 AND NOT VEZAV_SHIPPED_ONLY)
  # The inner build; its executable, and the example hosts it builds too,
  # land beside the emulator and the tools.
  set(inner_programs vezav-subprocess.exe vezav-example-host.exe vezav-example-browser.exe)
  list(TRANSFORM inner_programs PREPEND <BINARY_DIR>/bin/ OUTPUT_VARIABLE inner_built)
  list(TRANSFORM inner_programs PREPEND ${VEZAV_BIN_DIR}/ OUTPUT_VARIABLE inner_copied)
  include(ExternalProject)
  ExternalProject_Add(vezav-subprocess
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/shipped
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-i686-win32.cmake
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DVEZAV_SHIPPED_ONLY=ON
    BUILD_ALWAYS ON
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different ${inner_built} ${VEZAV_BIN_DIR}
    BUILD_BYPRODUCTS ${inner_copied})
  return()
endif()

# What a host's sub-process gets from the package (GUI program, XP's header
# versions, the manifest and the version resource), with our values.
vezav_add_subprocess(vezav-subprocess SOURCES app/main.cpp
  VERSION ${PROJECT_VERSION} COMPANY Varnok PRODUCT VezaV DESCRIPTION "VezaV sub-process")
vezav_target(vezav-subprocess)
target_link_libraries(vezav-subprocess PRIVATE vezav_app)
install(TARGETS vezav-subprocess RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
