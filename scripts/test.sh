#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the plain build (unit,
# allocation-failure, shared-object and install checks), the same with an
# unsigned char, AddressSanitizer with UndefinedBehaviorSanitizer,
# ThreadSanitizer, and an aarch64 cross build run under qemu, once with 4 KB
# and once with 16 KB pages; the library and the example host built against
# musl; then each fuzz target for 20 seconds. Fails when any test fails or a
# fuzzer finds a crash, and ends with the time each stage took.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
times=()
timed() {  # stage name, then the command
    local name=$1 start=$SECONDS
    shift
    "$@"
    times+=("$(printf '%5ds  %s' $((SECONDS - start)) "$name")")
}
run() {  # build folder, then cmake arguments
    local dir=$1
    shift
    echo "=== $dir $*"
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}
# The aarch64 build's tests again, with the emulated loader at 16 KB pages.
pages_16k() {
    echo "=== build/aarch64 with 16 KB pages"
    QEMU_PAGESIZE=16384 ctest --test-dir build/aarch64 --output-on-failure -j "$jobs"
}
# Only the shared object, the C example host and the allocation interposer's
# own check: the test programs would need GoogleTest built for musl.
musl() {
    local dir=build/musl
    echo "=== $dir"
    cmake -S . -B "$dir" -G Ninja -DLVMETA_BUILD_TESTS=OFF \
        -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-linux-musl.cmake >/dev/null
    cmake --build "$dir" -j "$jobs" --target lvmeta lvmeta_example_host lvmeta_failing_alloc_check
    EXPECT_FORTIFY=0 bash tests/check_shared_object.sh "$dir/libtamrex-lumivue-metadata-client.so" \
        src/lvmeta.map tests/android_api24_libc.txt include/lvmeta.h include/lvmeta_client.h include/lvmeta_name.h
    "$dir/lvmeta_example_host"
    "$dir/lvmeta_failing_alloc_check"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
timed plain run build/test
timed unsigned-char run build/unsigned-char -DCMAKE_C_FLAGS=-funsigned-char -DCMAKE_CXX_FLAGS=-funsigned-char \
    -DLVMETA_FRESH_INSTALL_TEST=OFF
timed asan+ubsan run build/asan -DLVMETA_SANITIZE=address,undefined
timed tsan run build/tsan -DLVMETA_SANITIZE=thread
timed aarch64 run build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
timed aarch64-16k pages_16k
timed musl musl
timed fuzz bash scripts/fuzz.sh 20
echo "=== all test builds passed"
printf '%s\n' "${times[@]}"
