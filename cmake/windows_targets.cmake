# The Windows build, cross-built with MinGW-w64 (cmake/mingw-w64-x86_64.cmake). The Windows side
# of src/platform/ is not written yet, so this builds only the code that does not talk to the OS,
# and the unit tests of that code, run under Wine by tests/windows/cross_test.sh. The tool itself
# and the tests that need files, folders or the console come with the Windows platform layer.
if(NOT QUILLMAR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUILLMAR_SANITIZE is for the Linux build; leave it empty for Windows")
endif()
if(QUILLMAR_BENCH OR QUILLMAR_FUZZ)
  message(FATAL_ERROR "QUILLMAR_BENCH and QUILLMAR_FUZZ are for the Linux build; leave them OFF for Windows")
endif()

# Matching, report lines, masks, the mask list and the command line: standard C++ only, no OS header and no call
# into src/platform/ beyond name_mask.
add_library(quillmar_portable STATIC
  ${PROJECT_SOURCE_DIR}/src/cli/command_line.cpp
  ${PROJECT_SOURCE_DIR}/src/files/phrase_matcher.cpp
  ${PROJECT_SOURCE_DIR}/src/files/report_text.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/name_mask.cpp
  ${PROJECT_SOURCE_DIR}/src/workers/mask_set.cpp)
target_include_directories(quillmar_portable PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quillmar_portable PUBLIC quillmar_flags Threads::Threads)
target_compile_definitions(quillmar_portable PRIVATE QUILLMAR_VERSION="${PROJECT_VERSION}")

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

  # The unit tests of the sources above; each Linux test file that needs files or the console
  # joins when its code has a Windows implementation.
  add_executable(quillmar_unit_tests
    ${PROJECT_SOURCE_DIR}/tests/unit/cli/command_line_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/cli/split_masks_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/files/phrase_matcher_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/files/report_text_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/unit/platform/name_mask_test.cpp)
  target_include_directories(quillmar_unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(quillmar_unit_tests PRIVATE quillmar_portable GTest::gtest GTest::gtest_main)

  # With -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64, ctest runs them under Wine too.
  enable_testing()
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME WindowsUnitTests COMMAND quillmar_unit_tests)
  endif()
endif()
