# The tests of the Windows build (cmake/mingw-w64-x86_64.cmake), included from tests/: the unit
# tests that run on every system, the ones only Windows has, and the helpers of the console
# checks and of the end-to-end tests. tests/windows/cross_test.sh runs them under Wine; the
# end-to-end tests drive quillmar.exe from the Linux test binary (see that script).

include(${PROJECT_SOURCE_DIR}/cmake/googletest_from_source.cmake)

add_executable(quillmar_unit_tests ${QUILLMAR_UNIT_TESTS} unit/platform/file_io_win32_test.cpp)
target_include_directories(quillmar_unit_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(quillmar_unit_tests PRIVATE quillmar_core GTest::gtest GTest::gtest_main)

# A helper of the end-to-end tests: another program that holds a file open without sharing.
add_executable(hold_file windows/hold_file.cpp)
target_compile_definitions(hold_file PRIVATE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
target_link_libraries(hold_file PRIVATE quillmar_flags shell32)

# The driver of the console checks (tests/windows/console_check.sh): command words, standard
# streams, keys and stops of the platform layer in a real process.
add_executable(console_driver windows/console_driver.cpp)
target_link_libraries(console_driver PRIVATE quillmar_core)

# Beside quillmar.exe, where tests/windows/cross_test.sh and the end-to-end tests look for them.
set_target_properties(quillmar_unit_tests hold_file console_driver PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})

# With -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64, ctest runs them under Wine too.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME WindowsUnitTests COMMAND quillmar_unit_tests)
endif()
