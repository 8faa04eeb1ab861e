#!/usr/bin/env bash
# Sets up, builds the libFuzzer targets with clang under build/fuzz, replays
# their seeds and kept regressions, then fuzzes each target for the given
# number of seconds (default 30) from its seeds and a working corpus kept in
# build/fuzz/corpus/<target>. Fails when a target finds a crash; the input
# is left in build/fuzz/artifacts/<target>/, to be copied into
# fuzz/regressions/<target>/ once fixed.
#   bash scripts/fuzz.sh [seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-30}
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [seconds-per-target]" >&2
    exit 2
fi
bash scripts/setup.sh

dir=build/fuzz
jobs=$(nproc 2>/dev/null || echo 2)
echo "=== $dir (libFuzzer, $seconds s per target)"
cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DLVMETA_FUZZ=ON -DLVMETA_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

targets=(fuzz_tmdb_answer fuzz_tmdb_details_answer fuzz_omdb_answer fuzz_itunes_answer fuzz_url_inputs
         fuzz_cache_rows fuzz_batch_line fuzz_name_parse fuzz_identify)
failed=()
summary=()
for t in "${targets[@]}"; do
    corpus=$dir/corpus/$t
    artifacts=$dir/artifacts/$t
    log=$dir/logs/$t.log
    mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
    dict=fuzz/answers.dict
    [[ $t == fuzz_url_inputs || $t == fuzz_batch_line ]] && dict=fuzz/url.dict
    [[ $t == fuzz_cache_rows ]] && dict=fuzz/cache.dict
    [[ $t == fuzz_name_parse ]] && dict=fuzz/names.dict
    [[ $t == fuzz_identify ]] && dict=fuzz/identify.dict
    echo "=== $t"
    # New inputs go into the first folder, the working corpus.
    if "$dir/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
           -max_len=16384 -print_final_stats=1 -dict="$dict" \
           -artifact_prefix="$artifacts/" "$corpus" "$dir/fuzz/seeds/$t" >"$log" 2>&1; then
        status=ok
    else
        status=FAILED
        failed+=("$t")
        tail -n 40 "$log" >&2
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true)
    summary+=("$(printf '%-20s %-6s %s s, %s runs, %s, corpus %s files' "$t" "$status" \
                 "$seconds" "${runs:-?}" "${cov:-cov: ?}" "$(ls "$corpus" | wc -l)")")
done

printf '%s\n' "${summary[@]}"
if ((${#failed[@]})); then
    echo "fuzz: crash found by ${failed[*]}; inputs in $dir/artifacts/, logs in $dir/logs/" >&2
    exit 1
fi
echo "=== fuzzing passed"
