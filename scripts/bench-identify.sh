#!/usr/bin/env bash
# Builds the lvmeta tool (Release, in build/bench) and measures identification
# against a loopback TMDb serving the catalogue of bench/identify_catalogue.py
# (bench/identify.py): correct top matches, titles not in the catalogue left
# unmatched or in doubt, precision of confident answers, and the requests of
# one scan against one per distinct search and show season. Takes seconds.
#   bash scripts/bench-identify.sh [--jobs N] [--failures N]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-common.sh
bench_build lvmeta_cli
echo "=== identify"
"$python" bench/identify.py --lvmeta "$build/tools/lvmeta" "$@"
