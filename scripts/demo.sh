#!/usr/bin/env bash
# Sets up what building the library and the tool needs, builds them, and
# takes a short offline tour: a TMDb search, a TV show with its seasons, an
# OMDb season with its episodes, and a podcast search with feed URLs. Ends
# with where the tool is and how to go on with it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --build-only
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DLVMETA_BUILD_TESTS=OFF >/dev/null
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
tour omdb season tt0185906 1
tour itunes search gruber

next() {  # a command to try, and what it does
    printf '  %-58s # %s\n' "$1" "$2"
}
printf '\nThe lvmeta tool is at %s. Next, try:\n' "$(pwd)/$lvmeta"
next "$lvmeta --help" "every command and option"
next "$lvmeta samples" "the queries it answers offline"
next "$lvmeta --json tmdb tv 1399" "JSON for scripts (docs/json.md)"
next "$lvmeta --online itunes search serial" "ask iTunes itself: it needs no key"
next "TMDB_API_KEY=... $lvmeta tmdb search dune" "ask TMDb itself (OMDB_API_KEY for OMDb)"
next "cmake --install build/release --prefix ~/.local" "install the tool, the library and its kit"
