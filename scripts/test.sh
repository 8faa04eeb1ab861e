#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the plain build (unit,
# allocation-failure and shared-object checks), then AddressSanitizer with
# UndefinedBehaviorSanitizer, then ThreadSanitizer. Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

jobs=$(nproc 2>/dev/null || echo 2)
run() {  # build folder, sanitizers
    local dir=$1 sanitize=$2
    echo "=== ${sanitize:-plain} build ($dir)"
    cmake -S . -B "$dir" -G Ninja -DLVMETA_SANITIZE="$sanitize" >/dev/null
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
run build/test ""
run build/asan "address,undefined"
run build/tsan "thread"
echo "=== all test builds passed"
