#!/usr/bin/env bash
# Sets up, builds the lvmeta tool (Release, in build/bench) and scores the
# name parser against guessit, Debian's python3-guessit, with one scorer
# (bench/names.py): per field and on all fields of a name, on guessit's own
# labelled test names (read from the installed package, never copied here)
# and on the held-out lists bench/names_heldout*.tsv; then the names per
# second of each, in one process each. Takes about half a minute.
#   bash scripts/bench-names.sh [--failures N] [--strict]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-common.sh
bash scripts/setup.sh --build-only python3-guessit python3-yaml
bench_build lvmeta_cli

corpus=$(dirname "$(dpkg -L python3-guessit | grep -E '/test/movies\.yml$' | head -n 1)")
[[ -f $corpus/episodes.yml ]] || { echo "bench-names: guessit's test names not found" >&2; exit 1; }
echo "=== names ($("$python" -c 'import guessit; print("guessit", guessit.__version__)'))"
"$python" bench/names.py --lvmeta "$build/tools/lvmeta" --corpus "$corpus" \
    --heldout bench/names_heldout.tsv --heldout bench/names_heldout2.tsv "$@"
