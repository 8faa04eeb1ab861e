# Cross build for 64-bit ARM Linux with Debian's aarch64-linux-gnu toolchain.
# Test programs run under qemu-aarch64 with the cross sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(LVMETA_SYSROOT /usr/aarch64-linux-gnu CACHE PATH "Sysroot of the aarch64 C library")
set(CMAKE_FIND_ROOT_PATH "${LVMETA_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L "${LVMETA_SYSROOT}")
set(LVMETA_READELF aarch64-linux-gnu-readelf CACHE STRING "readelf for the target")
