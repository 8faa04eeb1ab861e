#!/usr/bin/env bash
# Sets up, builds (Release, in build/bench) and runs the transport benchmark:
# the libcurl backend and lvmeta batch against a loopback HTTPS server with a
# test CA, injected latency and a 429 limit, side by side with a Python peer
# on http.client (bench/transport.py tells the runs). Takes about a minute.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh libbenchmark-dev python3

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLVMETA_BUILD_BENCH=ON \
      -DLVMETA_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target lvmeta_test_server lvmeta_cli lvmeta_transport_client

# The distribution's interpreter for the peer, as in scripts/bench.sh.
python=/usr/bin/python3
[[ -x $python ]] || python=python3
echo "=== transport"
no_proxy=127.0.0.1 python3 bench/transport.py "$build/tests/curl/lvmeta_test_server" \
    "$build/tools/lvmeta" "$build/bench/lvmeta_transport_client" "$build/bench/transport" "$python"
