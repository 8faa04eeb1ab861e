#!/usr/bin/env bash
# Sets up, builds (Release, in build/bench) and runs the response cache
# benchmark: lvmeta batch rescans against the loopback HTTPS server with
# 20 ms of latency, and the cost of a hit against the library operation it
# feeds (bench/cache.py tells the runs). Takes about half a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-common.sh
bench_build lvmeta_test_server lvmeta_cli lvmeta_cache_bench

echo "=== cache"
no_proxy=127.0.0.1 python3 bench/cache.py "$build/tests/curl/lvmeta_test_server" \
    "$build/tools/lvmeta" "$build/bench/lvmeta_cache_bench" "$build/bench/cache"
