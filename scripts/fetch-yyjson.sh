#!/usr/bin/env bash
# Fetches Debian's source tarball of yyjson through this machine's Debian
# mirror (read from the apt configuration), checks its sha256 and prints the
# path of the verified file. The file is cached outside any build folder, so
# a rebuild never downloads it again.
#
#   scripts/fetch-yyjson.sh            prints the cached tarball's path
#   LVMETA_CACHE_DIR=/some/dir ...     caches there instead of ~/.cache/lvmeta
set -euo pipefail

file=yyjson_0.10.0+ds.orig.tar.xz
pool=pool/main/y/yyjson
sha256=ae6fde69a193e10afab426ef13f113d6903446405f9db9ee98bfb572bd6c961a

cache=${LVMETA_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/lvmeta}
target=$cache/$file

die() { echo "fetch-yyjson: $*" >&2; exit 1; }
verified() { [[ -f $1 ]] && echo "$sha256  $1" | sha256sum --check --status -; }

if verified "$target"; then
    echo "$target"
    exit 0
fi

# Every archive URI of the apt configuration, deb822 and one-line styles,
# security archives left out (they carry no source pool of their own).
mirrors() {
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f $f ]] && sed -n 's/^URIs:[[:space:]]*//p' "$f" | tr ' ' '\n'
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $f ]] && awk '$1 == "deb" || $1 == "deb-src" {
            for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/ && $i !~ /=/) { print $i; break } }' "$f"
    done
}

download() {  # url dest
    if command -v curl >/dev/null; then
        curl -fsSL --retry 2 -o "$2" "$1"
    elif command -v wget >/dev/null; then
        wget -q -O "$2" "$1"
    elif [[ -x /usr/lib/apt/apt-helper ]]; then
        /usr/lib/apt/apt-helper download-file "$1" "$2" >/dev/null
    else
        return 1
    fi
}

# The folder is the one lvmeta keeps its private response cache in: made
# for this user only (the parents, as mkdir -p makes them, keep the usual
# mode).
mkdir -p -m 0700 "$cache" || die "cannot create the cache folder $cache"
tried=()
for mirror in $(mirrors | grep -v -i security | awk '!seen[$0]++'); do
    url=${mirror%/}/$pool/$file
    tried+=("$url")
    partial=$(mktemp "$cache/$file.XXXXXX")
    if download "$url" "$partial" && verified "$partial"; then
        mv -f "$partial" "$target"
        echo "$target"
        exit 0
    fi
    rm -f "$partial"
done

if ((${#tried[@]} == 0)); then
    die "no Debian mirror found in the apt configuration (/etc/apt/sources.list*); pass -DLVMETA_YYJSON_SOURCE=<folder or tarball> instead"
fi
die "could not fetch $file with sha256 $sha256 from: ${tried[*]}; pass -DLVMETA_YYJSON_SOURCE=<folder or tarball> instead"
