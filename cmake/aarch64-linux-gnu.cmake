# Cross-build for 64-bit ARM Linux from Debian (package g++-aarch64-linux-gnu); the programs run
# here under user-mode emulation (package qemu-user: qemu-aarch64 -L /usr/aarch64-linux-gnu).
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(QUILLMAR_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${QUILLMAR_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QUILLMAR_CROSS_TRIPLE}-g++)

# Headers and libraries come from the cross tree only; programs run at build time are the build
# machine's own.
set(CMAKE_FIND_ROOT_PATH /usr/${QUILLMAR_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the test programs under the emulator, with the cross tree's C library.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${QUILLMAR_CROSS_TRIPLE})
