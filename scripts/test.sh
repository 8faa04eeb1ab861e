#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the plain build (unit,
# allocation-failure, shared-object and install checks), the same with an
# unsigned char, AddressSanitizer with UndefinedBehaviorSanitizer,
# ThreadSanitizer, and an aarch64 cross build run under qemu; then each fuzz
# target for 30 seconds. Fails when any test fails or a fuzzer finds a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
run() {  # build folder, then cmake arguments
    local dir=$1
    shift
    echo "=== $dir $*"
    cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
run build/test
run build/unsigned-char -DCMAKE_C_FLAGS=-funsigned-char -DCMAKE_CXX_FLAGS=-funsigned-char
run build/asan -DLVMETA_SANITIZE=address,undefined
run build/tsan -DLVMETA_SANITIZE=thread
run build/aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
bash scripts/fuzz.sh 30
echo "=== all test builds passed"
