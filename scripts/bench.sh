#!/usr/bin/env bash
# Sets up, builds (Release, in build/bench) and runs the benchmark command:
# the library's operations against yyjson's parse of the same bodies, heap
# figures, accessor cost and threads, then the same answers mapped by
# Python's json module and, when node is installed, by JavaScript's
# JSON.parse, and prints a compact summary; then the transport benchmark
# (scripts/bench-transport.sh), and last the Java binding against the C
# operation. Extra arguments go to the benchmark binary (for example
# --benchmark_min_time=0.1).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-common.sh
out=$build/bench/answers
bench_build lvmeta_bench

echo "=== lvmeta_bench"
"$build/bench/lvmeta_bench" --out="$out" "$@"

echo "=== peers"
peers=("$out/python.json")
"$python" bench/peer_python.py "$out" >"$out/python.json"
if command -v node >/dev/null; then
    node bench/peer_node.js "$out" >"$out/node.json"
    peers+=("$out/node.json")
else
    echo "node not found: no JavaScript comparison"
fi

echo "=== summary"
python3 bench/summary.py "$out" "${peers[@]}"

bash scripts/bench-transport.sh
bash scripts/bench-cache.sh

echo "=== Java binding"
# The binding's cost over the C operation, on a TMDb page of 20 items.
if [[ -f $build/bindings/java/run-bench.sh ]]; then
    cmake --build "$build" --target lvmeta_java_bench lvmeta_c_page_bench >/dev/null
    bash "$build/bindings/java/run-bench.sh"
else
    echo "no JDK found: the Java binding is not built"
fi
