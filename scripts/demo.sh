#!/usr/bin/env bash
# Sets up, builds the library and runs the demo host against it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DLVMETA_BUILD_TESTS=OFF >/dev/null
cmake --build build/release
./build/release/lvmeta_demo
