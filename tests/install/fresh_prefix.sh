#!/usr/bin/env bash
# Builds the project apart, installs it into a prefix, removes the build
# folder and moves the prefix elsewhere, and then builds and runs from that
# prefix alone, with no LD_LIBRARY_PATH: the README's C host (through
# pkg-config and through the CMake package), a host of the libcurl backend,
# the tool, and with "java" the README's Java host.
#   fresh_prefix.sh <source folder> <yyjson folder> [java]
set -euo pipefail
src=$(realpath "$1") yyjson=$2 java=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build=$work/build
fail() { echo "FAIL: $*"; exit 1; }

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLVMETA_BUILD_TESTS=OFF \
    -DLVMETA_YYJSON_SOURCE="$yyjson" -DLVMETA_BUILD_JAVA="$([[ -n $java ]] && echo ON || echo OFF)" >/dev/null
cmake --build "$build" -j2 >/dev/null
cmake --install "$build" --prefix "$work/installed" >/dev/null
rm -rf "$build"
mv "$work/installed" "$work/prefix"
prefix=$work/prefix
unset LD_LIBRARY_PATH
echo "ok: installed, build folder removed, prefix moved"

# Nothing installed may point at the build folder or the first prefix.
if grep -rlF -e "$build" -e "$work/installed" "$prefix" >/dev/null; then
    fail "installed files name the build folder or the install place: $(grep -rlF -e "$build" -e "$work/installed" "$prefix" | tr '\n' ' ')"
fi
runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }
for f in bin/lvmeta ${java:+lib/liblvmeta_jni.so}; do
    [[ -f $prefix/$f ]] || fail "$f not installed"
    [[ $(runpath "$prefix/$f") == '$ORIGIN'* ]] || fail "$f has RUNPATH '$(runpath "$prefix/$f")'"
done
echo "ok: the tool and the glue find the library through \$ORIGIN"

# A code block of the README, exactly as printed.
block() { awk -v lang="$1" '$0 == "```" lang {on = 1; next} /^```/ {on = 0} on' "$src/README.md"; }
block c >"$work/host.c"
[[ -s $work/host.c ]] || fail "the README has no C block"
expect_dune() { [[ $1 == *"Dune (2021), movie"* ]] || fail "$2 printed: $1"; }

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
${CC:-cc} -Wall -Wextra -Werror -o "$work/host" "$work/host.c" $(pkg-config --cflags --libs lvmeta)
expect_dune "$("$work/host")" "the README's C host (pkg-config)"
echo "ok: the README's C host built with pkg-config runs"

# shellcheck disable=SC2046
${CC:-cc} -Wall -Werror -o "$work/curl_host" "$src/tests/install/curl_host.c" $(pkg-config --cflags --libs lvmeta-curl)
"$work/curl_host" >/dev/null || fail "the curl host failed"
echo "ok: a curl backend host built with pkg-config runs"

cmake -S "$src/tests/install/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DHOST_SOURCE="$work/host.c" >/dev/null
cmake --build "$work/consumer" >/dev/null
expect_dune "$("$work/consumer/consumer")" "the README's C host (find_package)"
echo "ok: the README's C host built with find_package runs"

out=$("$prefix/bin/lvmeta" --offline tmdb tv 1399) || fail "the installed tool failed"
[[ $out == *"Game of Thrones"* ]] || fail "the installed tool printed: $out"
for f in share/bash-completion/completions/lvmeta share/zsh/site-functions/_lvmeta \
         share/fish/vendor_completions.d/lvmeta.fish share/man/man1/lvmeta.1; do
    [[ -s $prefix/$f ]] || fail "$f not installed"
done
# Online, it loads its network module from the prefix.
rc=0
out=$("$prefix/bin/lvmeta" --online --no-cache --override https://itunes.apple.com=http://127.0.0.1:9 \
      itunes lookup 1 2>&1) || rc=$?
[[ $rc == 4 && $out == *"cannot reach iTunes"* ]] || fail "the installed tool online (exit $rc): $out"
echo "ok: the installed tool runs, offline and with its network module"

if [[ -n $java ]]; then
    block java >"$work/Host.java"
    [[ -s $work/Host.java ]] || fail "the README has no Java block"
    jar=$prefix/share/java/lvmeta.jar
    [[ -f $jar ]] || fail "share/java/lvmeta.jar not installed"
    javac -d "$work/classes" -cp "$jar" "$work/Host.java"
    got=$(java -Xcheck:jni -cp "$jar:$work/classes" Host 2>&1) || fail "the README's Java host: $got"
    [[ $got != *WARNING* ]] || fail "JNI warnings: $got"
    expect_dune "$got" "the README's Java host"
    echo "ok: the README's Java host runs on the installed jar and glue"
fi
