#!/usr/bin/env bash
# Sets up, builds (Release, in build/bench) and runs the transport benchmark:
# the libcurl backend and lvmeta batch against a loopback HTTPS server with a
# test CA, injected latency and a 429 limit, side by side with a Python peer
# on http.client and Node's fetch (bench/transport.py tells the runs). Takes
# about two minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-common.sh
bench_build lvmeta_test_server lvmeta_cli lvmeta_transport_client

echo "=== transport"
no_proxy=127.0.0.1 python3 bench/transport.py "$build/tests/curl/lvmeta_test_server" \
    "$build/tools/lvmeta" "$build/bench/lvmeta_transport_client" "$build/bench/transport" "$python" node
