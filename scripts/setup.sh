#!/usr/bin/env bash
# Installs what building and testing need, through apt, when it is missing;
# extra package names given as arguments are installed too (the benchmark
# command names its own). Runs as root, or through sudo when that is available.
set -euo pipefail

packages=(g++ cmake ninja-build libgtest-dev googletest binutils xz-utils ca-certificates curl
          pkg-config g++-aarch64-linux-gnu qemu-user libcurl4-openssl-dev libssl-dev clang libclang-rt-dev
          musl-tools libsqlite3-dev
          openjdk-17-jdk-headless junit5 libokhttp-java
          "$@")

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
