# Build of the shared object and the C example host against musl, with
# Debian's musl-tools: proof that the library needs nothing of glibc.
#
# C goes through musl-gcc, which puts musl's headers, start files and C
# library in place of glibc's. The library's C++ is compiled by g++ against
# musl's headers too; it needs no C++ runtime (it is built without
# exceptions, RTTI or thread-safe statics, and linked by the C driver under
# -z defs), so libstdc++ only lends its header-only parts (<atomic>,
# <string_view> and the like) and its <cstdlib>-style wrappers, which
# include_next musl's own headers. Test programs need GoogleTest built for
# musl, so only the library and the example host are meant to be built:
#   cmake -S . -B build/musl -G Ninja -DLVMETA_BUILD_TESTS=OFF \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-linux-musl.cmake
#   cmake --build build/musl --target lvmeta lvmeta_example_host
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LVMETA_MUSL_INCLUDE /usr/include/x86_64-linux-musl CACHE PATH "musl's headers")
set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER g++)

# libstdc++'s own header folders, then the compiler's (stddef.h, stdarg.h),
# then musl's, with glibc's /usr/include left out; musl-glibcxx-compat.h
# answers the glibc version test of libstdc++'s configuration header.
execute_process(COMMAND g++ -dumpversion OUTPUT_VARIABLE _gxx_major OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND g++ -dumpmachine OUTPUT_VARIABLE _gxx_triple OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND g++ -print-file-name=include OUTPUT_VARIABLE _gcc_include OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "\\..*" "" _gxx_major "${_gxx_major}")
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc -isystem /usr/include/c++/${_gxx_major} -isystem /usr/include/${_gxx_triple}/c++/${_gxx_major} -isystem ${_gcc_include} -isystem ${LVMETA_MUSL_INCLUDE} -include ${CMAKE_CURRENT_LIST_DIR}/musl-glibcxx-compat.h")

# Compiler checks build static archives only: g++ has no musl start files.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH /usr/lib/x86_64-linux-musl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
