#!/usr/bin/env bash
# Checks the JNI glue as a host loads it: it exports JNI entry points only,
# needs the library's shared object and libc only, and is hardened and
# aligned like the library.
#   check_glue.sh <liblvmeta_jni.so>
set -uo pipefail
so=$1
READELF=${READELF:-readelf}
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
pass() { echo "ok:   $*"; }

dyn=$($READELF -dW "$so")
needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dyn" | sort | tr '\n' ' ')
extra=$(tr ' ' '\n' <<<"$needed" |
        grep -v -E '^(libtamrex-lumivue-metadata-client\.so|libc\.so\.6|ld-linux[-a-z0-9_.]*\.so\.[0-9]+|)$')
[[ -z $extra ]] && pass "NEEDED: $needed" || fail "NEEDED holds more than the library and libc: $needed"
grep -q 'libtamrex-lumivue-metadata-client\.so' <<<"$needed" && pass "linked to the library" \
    || fail "not linked to the library"
grep -q 'BIND_NOW' <<<"$dyn" || grep -q 'FLAGS_1.*NOW' <<<"$dyn" && pass "BIND_NOW" || fail "no BIND_NOW"

segs=$($READELF -lW "$so")
grep -q 'GNU_RELRO' <<<"$segs" && pass "RELRO segment" || fail "no GNU_RELRO segment"
stack=$(grep 'GNU_STACK' <<<"$segs")
[[ -n $stack && $stack != *E* ]] && pass "stack not executable" || fail "stack: '$stack'"
bad_align=
while read -r align; do
    ((align < 16384)) && bad_align+="$align "
done < <(awk '$1 == "LOAD" { print $NF }' <<<"$segs")
[[ -z $bad_align ]] && pass "LOAD segments aligned to 16 KB" || fail "LOAD alignment below 16 KB: $bad_align"

syms=$($READELF --dyn-syms -W "$so")
exported=$(awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $4 != "SECTION" { sub(/@.*/, "", $8); print $8 }' <<<"$syms" | sort -u)
other=$(grep -v -E '^(JNI_OnLoad|JNI_OnUnload|Java_com_tamrex_lvmeta_Native_[A-Za-z]+)$' <<<"$exported" | tr '\n' ' ')
[[ -z ${other// /} ]] && pass "exports $(wc -l <<<"$exported") JNI entry points only" || fail "other exports: $other"
undefined=$(awk '$7 == "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' <<<"$syms")
grep -q '__stack_chk_fail' <<<"$undefined" && pass "stack protector in use" || fail "no __stack_chk_fail reference"
cxx=$(grep -E '^_Z|__cxa_|__gxx_|_Unwind' <<<"$undefined" | grep -v -x '__cxa_finalize' | tr '\n' ' ')
[[ -z $cxx ]] && pass "no C++ runtime references" || fail "C++ runtime references: $cxx"

if ((fails)); then echo "$fails check(s) failed"; exit 1; fi
echo "all checks passed"
