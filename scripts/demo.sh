#!/usr/bin/env bash
# Sets up, builds the library and the lvmeta tool, and takes a short offline
# tour: a TMDb search, a TV show with its seasons, an OMDb lookup with its
# runtime and votes, and a podcast search with feed URLs.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DLVMETA_BUILD_TESTS=OFF >/dev/null
cmake --build build/release >/dev/null
lvmeta=build/release/tools/lvmeta

tour() {
    printf '\n$ lvmeta --offline'
    printf ' %q' "$@"
    printf '\n'
    "$lvmeta" --offline "$@"
}
echo "lvmeta offline tour (bundled sample answers; no network, no keys)"
tour tmdb search "game of thrones"
tour tmdb tv 1399
tour omdb id tt1323594
tour itunes search gruber
