# What the benchmark commands share, sourced from the repository's root: the
# set-up, the Release build in build/bench (tests on, for the loopback
# server of the transport and cache runs) and the Python the peers use.
bash scripts/setup.sh libbenchmark-dev python3

build=build/bench
# The distribution's interpreter (the one setup installs), so that every
# machine compares against the same optimised build of Python.
python=/usr/bin/python3
[[ -x $python ]] || python=python3

# Builds the targets named; only those.
bench_build() {
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLVMETA_BUILD_BENCH=ON \
          -DLVMETA_BUILD_TESTS=ON >/dev/null
    cmake --build "$build" --target "$@"
}
