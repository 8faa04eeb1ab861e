#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds a small host against
# it twice, through pkg-config and through find_package, then runs both.
# With a curl host source it also checks the curl component alone, and
# builds and runs that host against the backend the same two ways.
#   run.sh <build folder> <host source> [<curl host source>]
set -euo pipefail
build=$1 host=$2 curl_host=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

if [[ -n $curl_host ]]; then
    only=$work/curl-only
    cmake --install "$build" --prefix "$only" --component curl >/dev/null
    got=$(cd "$only" && find . -type f | sort | tr '\n' ' ')
    for f in include/lvmeta_curl_io.h liblvmeta-curl.a pkgconfig/lvmeta-curl.pc lvmetaCurlTargets.cmake; do
        [[ $got == *"/$f "* ]] || { echo "FAIL: component curl lacks $f (has: $got)"; exit 1; }
    done
    [[ $got != *tamrex* && $got != *lvmeta.h* ]] || { echo "FAIL: component curl holds the library: $got"; exit 1; }
    echo "ok: component curl installs the backend alone"
fi

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in include/lvmeta.h include/lvmeta_name.h include/tamrex_io.h; do
    [[ -f $prefix/$f ]] || { echo "FAIL: $f not installed"; exit 1; }
done
so=$(find "$prefix" -name 'libtamrex-lumivue-metadata-client.so' -type f)
[[ -n $so ]] || { echo "FAIL: shared object not installed"; exit 1; }
libdir=$(dirname "$so")

# --- Licence and third-party notices: installed under share/doc/lvmeta ---
for f in LICENSE THIRD_PARTY_NOTICES; do
    [[ -s $prefix/share/doc/lvmeta/$f ]] || { echo "FAIL: share/doc/lvmeta/$f not installed"; exit 1; }
done
for name in yyjson libcurl SQLite "OkHttp and Okio"; do
    grep -q "^$name\$" "$prefix/share/doc/lvmeta/THIRD_PARTY_NOTICES" \
        || { echo "FAIL: the notices hold no section for $name"; exit 1; }
done
echo "ok: licence and notices in share/doc/lvmeta"
# --- end of licence and notices ------------------------------------------

pc=$(find "$prefix" -name lvmeta.pc)
export PKG_CONFIG_PATH=$(dirname "$pc")
echo "pkg-config: lvmeta $(pkg-config --modversion lvmeta)"
# shellcheck disable=SC2046
${CC:-cc} -Wall -Werror -o "$work/host_pc" "$host" $(pkg-config --cflags --libs lvmeta) \
    "-Wl,-rpath,$libdir"
"$work/host_pc" >/dev/null
echo "ok: pkg-config host ran"

if [[ -n $curl_host ]]; then
    # A C compiler and driver: the backend archive needs no C++ runtime.
    # shellcheck disable=SC2046
    ${CC:-cc} -Wall -Werror -o "$work/curl_host_pc" "$curl_host" \
        $(pkg-config --cflags --libs lvmeta-curl) "-Wl,-rpath,$libdir"
    "$work/curl_host_pc" >/dev/null
    echo "ok: pkg-config curl host ran"
fi

cmake -S "$(dirname "$0")/consumer" -B "$work/consumer" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DHOST_SOURCE="$(realpath "$host")" \
    ${curl_host:+-DCURL_HOST_SOURCE="$(realpath "$curl_host")"} >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer" >/dev/null
echo "ok: find_package host ran"
if [[ -n $curl_host ]]; then
    "$work/consumer/curl_consumer" >/dev/null
    echo "ok: find_package curl host ran (lvmeta::curl)"
fi
