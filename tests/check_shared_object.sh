#!/usr/bin/env bash
# Checks what a host relies on in the shared object: its name, what it needs
# at run time, exactly which names it exports, that every function it imports
# is one Android's libc offers, and its hardening.
#   check_shared_object.sh <library.so> <version script> <libc list> <public header>...
# The libc list names the C library functions allowed as imports, one a line
# ('#' starts a comment). EXPECT_FORTIFY=0 skips the check for _FORTIFY_SOURCE
# calls, for a C library without them (musl).
set -uo pipefail
so=$1 map=$2 libc_list=$3
headers=("${@:4}")
EXPECT_FORTIFY=${EXPECT_FORTIFY:-1}
# shellcheck source=elf_checks.sh
source "$(dirname "$0")/elf_checks.sh"
elf_read "$so"

name=$(basename "$so")
[[ $name == libtamrex-lumivue-metadata-client.so ]] && pass "file name $name" || fail "file name $name"

soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dyn")
[[ $soname == libtamrex-lumivue-metadata-client.so ]] && pass "SONAME $soname" || fail "SONAME '$soname'"

# Any C library passes: glibc's libc.so.6, musl's libc.so, bionic's libc.so
# and libdl.so, and each one's dynamic loader (ld-linux-*.so.N, ld-musl-*,
# ld-android.so); nothing else, so no libstdc++, libm or libpthread.
extra=$(tr ' ' '\n' <<<"$needed" | grep -v -E '^((libc|libdl)\.so(\.[0-9]+)*|ld[-a-z0-9_.]*\.so(\.[0-9]+)*|)$')
[[ -z $extra ]] && pass "NEEDED: $needed" || fail "NEEDED holds more than libc, libdl and the loader: $extra"

check_hardening

expected=$(sed -e 's:/\*.*\*/::g' "$map" | grep -E '^\s*[a-z_][a-z0-9_]*;\s*$' | tr -d ' ;\t' | sort -u)
if [[ $exported == "$expected" ]]; then
    pass "exports exactly the $(wc -l <<<"$expected") host-facing names"
else
    fail "exported names differ from the version script:"
    diff <(echo "$expected") <(echo "$exported") | sed 's/^/      /'
fi
grep -q -E 'yyjson|lvmeta_fake_io|lv_errstr' <<<"$exported" && fail "internal names exported"

# Every function the headers declare is in the version script and exported,
# and the script names nothing the headers do not declare.
declared=$(for header in "${headers[@]}"; do
               perl -0777 -pe 's{/\*.*?\*/}{}gs; s{^\s*#.*$}{}mg; s{\s+}{ }g' "$header"; echo
           done | grep -o -E 'LVMETA_API[^;(]*[^a-z0-9_][a-z_][a-z0-9_]*[[:space:]]*\(' \
           | sed -E 's/.*[^a-z0-9_]([a-z_][a-z0-9_]*)[[:space:]]*\($/\1/' | sort -u)
if [[ -z $declared ]]; then
    fail "no LVMETA_API declarations found in ${headers[*]}"
else
    missing_map=$(comm -23 <(echo "$declared") <(echo "$expected"))
    missing_so=$(comm -23 <(echo "$declared") <(echo "$exported"))
    undeclared=$(comm -13 <(echo "$declared") <(echo "$expected"))
    [[ -z $missing_map ]] && pass "all $(wc -l <<<"$declared") declared functions in the version script" \
        || fail "declared but not in the version script: $(tr '\n' ' ' <<<"$missing_map")"
    [[ -z $missing_so ]] && pass "all declared functions exported" \
        || fail "declared but not exported: $(tr '\n' ' ' <<<"$missing_so")"
    [[ -z $undeclared ]] && pass "the version script names only declared functions" \
        || fail "in the version script but not declared: $(tr '\n' ' ' <<<"$undeclared")"
fi

if ((EXPECT_FORTIFY)); then
    grep -q -E '^__[a-z]+_chk$' <<<"$undefined" && pass "fortified calls in use" || fail "no _FORTIFY_SOURCE checks"
fi

# Imports: each strong one must be a function Android's libc offers. Weak
# ones may also be the hooks that the toolchain's start-up files name and
# that resolve to null where nothing defines them.
allowed=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$libc_list" | grep -v '^$' | sort -u)
strong=$(awk '$7 == "UND" && $8 != "" && $5 == "GLOBAL" { sub(/@.*/, "", $8); print $8 }' <<<"$syms" | sort -u)
weak=$(awk '$7 == "UND" && $8 != "" && $5 == "WEAK" { sub(/@.*/, "", $8); print $8 }' <<<"$syms" | sort -u)
foreign=$(comm -23 <(echo "$strong") <(echo "$allowed") | grep -v '^$')
foreign_weak=$(comm -23 <(echo "$weak") <(echo "$allowed") | grep -v -x -E '__gmon_start__|_ITM_(de)?registerTMCloneTable|')
[[ -z $foreign && -z $foreign_weak ]] \
    && pass "all $(printf '%s\n' $strong $weak | grep -c .) imports in $(basename "$libc_list")" \
    || fail "imports outside $(basename "$libc_list"): $(echo $foreign $foreign_weak)"

check_tally
