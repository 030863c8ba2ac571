# GoogleTest built from source for a cross build (Windows, another processor): Debian's
# googletest package puts the sources here.
set(QUILLMAR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources, built for the target")
if(NOT EXISTS ${QUILLMAR_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "no GoogleTest sources in ${QUILLMAR_GOOGLETEST_SOURCE}: install Debian's "
                      "googletest package, set QUILLMAR_GOOGLETEST_SOURCE, or set QUILLMAR_TESTS=OFF")
endif()
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${QUILLMAR_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
