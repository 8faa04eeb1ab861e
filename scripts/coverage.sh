#!/usr/bin/env bash
# Line and branch coverage of the library's own sources by the test suite:
# builds with gcov instrumentation in build/coverage, runs every test and
# prints the figures per source file and in total. Nothing gates on them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

dir=build/coverage
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLVMETA_COVERAGE=ON >/dev/null
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)"
find "$dir" -name '*.gcda' -delete
# The allocation-failure sweeps run too; the shared-object checks do not
# apply to an instrumented build.
ctest --test-dir "$dir" -j "$(nproc 2>/dev/null || echo 2)" -E shared_object_properties >/dev/null \
    || { echo "coverage: a test failed" >&2; exit 1; }

objects=$dir/CMakeFiles/lvmeta_objects.dir/src
report=$(cd "$objects" && gcov -b -n ./*.gcno 2>/dev/null)
# gcov prints, per file: File '<path>', then "Lines executed:P% of N",
# "Branches executed:...", "Taken at least once:P% of N". The sources'
# own figures are kept; the inline helpers of the internal header are
# counted once per source that includes them, so they are left out.
awk -v top="$PWD/" '
    function pct(line) { sub(/^[^:]*:/, "", line); sub(/%.*/, "", line); return line + 0 }
    /^File / { f = $2; gsub(/\047/, "", f); sub(top, "", f); keep = f ~ /^src\/.*\.cpp$/; next }
    keep && !(f in lines) && /^Lines executed:/ { lines[f] = pct($0); nl[f] = $NF }
    keep && /^Taken at least once:/ { taken[f] = pct($0); nb[f] = $NF }
    END {
        for (f in lines) {
            printf "%-26s %7.2f%% of %4d %9.2f%% of %4d\n", f, lines[f], nl[f], taken[f], nb[f]
            L += lines[f] * nl[f] / 100; NL += nl[f]; B += taken[f] * nb[f] / 100; NB += nb[f]
        }
        printf "~total                     %7.2f%% of %4d %9.2f%% of %4d\n", 100 * L / NL, NL, 100 * B / NB, NB
    }' <<<"$report" | sort | sed 's/^~//' |
    { printf "%-26s %16s %19s\n" source lines "branches taken"; cat; }
