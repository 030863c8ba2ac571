# The Windows build, cross-built with MinGW-w64 (cmake/mingw-w64-x86_64.cmake): the tool,
# quillmar.exe, from every source of src/ with the Windows side of the platform layer, and the
# unit tests that apply to Windows, run under Wine by tests/windows/cross_test.sh. The
# end-to-end tests drive quillmar.exe from the Linux test binary (see that script).
if(NOT QUILLMAR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUILLMAR_SANITIZE is for the Linux build; leave it empty for Windows")
endif()
if(QUILLMAR_BENCH OR QUILLMAR_FUZZ)
  message(FATAL_ERROR "QUILLMAR_BENCH and QUILLMAR_FUZZ are for the Linux build; leave them OFF for Windows")
endif()

file(GLOB_RECURSE QUILLMAR_CORE_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/cli/*.cpp
  ${PROJECT_SOURCE_DIR}/src/state/*.cpp
  ${PROJECT_SOURCE_DIR}/src/workers/*.cpp
  ${PROJECT_SOURCE_DIR}/src/files/*.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/*.cpp)
# Each job of the platform layer has one source per system beside its header.
list(FILTER QUILLMAR_CORE_SOURCES EXCLUDE REGEX "_posix\\.cpp$")
add_library(quillmar_core STATIC ${QUILLMAR_CORE_SOURCES})
target_include_directories(quillmar_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(quillmar_core PRIVATE QUILLMAR_VERSION="${PROJECT_VERSION}")
# The Windows API in its wide (UTF-16) form, and without the min/max macros of <windows.h>.
target_compile_definitions(quillmar_core PUBLIC UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# What the platform layer calls beyond kernel32: NT status calls (ntdll), security descriptors
# (advapi32) and the splitting of the command line (shell32), all part of Windows itself.
target_link_libraries(quillmar_core PUBLIC quillmar_flags Threads::Threads ntdll advapi32 shell32)

add_executable(quillmar ${PROJECT_SOURCE_DIR}/src/main.cpp)
target_link_libraries(quillmar PRIVATE quillmar_core)

if(QUILLMAR_TESTS)
  # GoogleTest built from source for the target: Debian's googletest package puts it here.
  set(QUILLMAR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources, built for Windows")
  if(NOT EXISTS ${QUILLMAR_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "no GoogleTest sources in ${QUILLMAR_GOOGLETEST_SOURCE}: install Debian's "
                        "googletest package, set QUILLMAR_GOOGLETEST_SOURCE, or set QUILLMAR_TESTS=OFF")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QUILLMAR_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

  # The unit tests that apply on Windows: the code that is the same on every system, and the
  # platform layer's files, listings and process events through its own calls. The rewrite and ordered-output
  # tests are written against Linux calls (memfd_create, pread, pipes, /dev/full), as are the
  # *_posix_test.cpp files; on Windows that code is tested end to end, through quillmar.exe.
  add_executable(quillmar_unit_tests
    ${PROJECT_SOURCE_DIR}/tests/support/temp_folder.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/cli/command_line_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/cli/split_masks_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/files/phrase_matcher_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/files/report_text_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/platform/answer_tail_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/platform/file_io_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/platform/folder_listing_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/platform/name_mask_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/platform/process_events_test.cpp)
  target_include_directories(quillmar_unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(quillmar_unit_tests PRIVATE quillmar_core GTest::gtest GTest::gtest_main)

  # A helper of the end-to-end tests: another program that holds a file open without sharing.
  add_executable(hold_file ${PROJECT_SOURCE_DIR}/tests/windows/hold_file.cpp)
  target_compile_definitions(hold_file PRIVATE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
  target_link_libraries(hold_file PRIVATE quillmar_flags shell32)

  # The driver of the console checks (tests/windows/console_check.sh): command words, standard
  # streams, keys and stops of the platform layer in a real process.
  add_executable(console_driver ${PROJECT_SOURCE_DIR}/tests/windows/console_driver.cpp)
  target_link_libraries(console_driver PRIVATE quillmar_core)

  # With -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64, ctest runs them under Wine too.
  enable_testing()
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME WindowsUnitTests COMMAND quillmar_unit_tests)
  endif()
endif()
