#!/usr/bin/env bash
# Installs through apt what building and testing need, when it is missing:
# with --build-only just what the library and the lvmeta tool need (the
# demo's set-up), otherwise that and what the test builds need too. Extra
# package names given as arguments are installed as well (the benchmark
# command names its own). Runs as root, or through sudo when available.
set -euo pipefail

# The library (a C++ compiler, CMake, Ninja, and xz and curl to fetch
# yyjson's source), the tool's network backend and cache, and toml++ for its
# configuration file.
build_packages=(g++ binutils cmake ninja-build xz-utils ca-certificates curl
                libcurl4-openssl-dev libsqlite3-dev libtomlplusplus-dev)
# The test suite: GoogleTest, the loopback TLS server, the install test,
# the aarch64 cross build under qemu, the fuzzers, the musl build, the
# Java binding (and Jackson and Gson, its benchmark's peers), and the shells and roff that read the tool's completion
# scripts and manual page.
test_packages=(libgtest-dev googletest libssl-dev pkg-config g++-aarch64-linux-gnu qemu-user
               clang libclang-rt-dev musl-tools openjdk-17-jdk-headless junit5 libokhttp-java
               libjackson2-databind-java libgoogle-gson-java
               zsh fish groff-base)

packages=("${build_packages[@]}")
if [[ ${1-} == --build-only ]]; then
    shift
else
    packages+=("${test_packages[@]}")
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
((${#missing[@]} == 0)) && exit 0

if [[ $(id -u) -eq 0 ]]; then
    as_root=()
elif command -v sudo >/dev/null; then
    as_root=(sudo)
else
    echo "setup: need root (or sudo) to install: ${missing[*]}" >&2
    exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
