#!/usr/bin/env bash
# Checks what a host relies on in the shared object: its name, what it needs
# at run time, exactly which names it exports, and its hardening.
#   check_shared_object.sh <library.so> <version script>
set -uo pipefail
so=$1 map=$2
READELF=${READELF:-readelf}
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
pass() { echo "ok:   $*"; }

name=$(basename "$so")
[[ $name == libtamrex-lumivue-metadata-client.so ]] && pass "file name $name" || fail "file name $name"

dyn=$($READELF -dW "$so")
soname=$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dyn")
[[ $soname == libtamrex-lumivue-metadata-client.so ]] && pass "SONAME $soname" || fail "SONAME '$soname'"

needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dyn" | sort | tr '\n' ' ')
extra=$(tr ' ' '\n' <<<"$needed" | grep -v -E '^(libc\.so\.6|ld-linux[-a-z0-9_.]*\.so\.[0-9]+|)$')
[[ -z $extra ]] && pass "NEEDED: $needed" || fail "NEEDED holds more than libc and the loader: $needed"

grep -q 'BIND_NOW' <<<"$dyn" || grep -q 'FLAGS_1.*NOW' <<<"$dyn" \
    && pass "BIND_NOW" || fail "no BIND_NOW"

segs=$($READELF -lW "$so")
grep -q 'GNU_RELRO' <<<"$segs" && pass "RELRO segment" || fail "no GNU_RELRO segment"
stack=$(grep 'GNU_STACK' <<<"$segs")
[[ -n $stack && $stack != *E* ]] && pass "stack not executable" || fail "stack: '$stack'"
bad_align=
while read -r align; do
    ((align < 16384)) && bad_align+="$align "
done < <(awk '$1 == "LOAD" { print $NF }' <<<"$segs")
[[ -z $bad_align && $(grep -c ' LOAD ' <<<"$segs") -gt 0 ]] \
    && pass "LOAD segments aligned to 16 KB" || fail "LOAD alignment below 16 KB: $bad_align"

syms=$($READELF --dyn-syms -W "$so")
exported=$(awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $4 != "SECTION" { sub(/@.*/, "", $8); print $8 }' <<<"$syms" | sort -u)
expected=$(sed -e 's:/\*.*\*/::g' "$map" | grep -E '^\s*[a-z_][a-z0-9_]*;\s*$' | tr -d ' ;\t' | sort -u)
if [[ $exported == "$expected" ]]; then
    pass "exports exactly the $(wc -l <<<"$expected") host-facing names"
else
    fail "exported names differ from the version script:"
    diff <(echo "$expected") <(echo "$exported") | sed 's/^/      /'
fi
grep -q -E 'yyjson|lvmeta_fake_io|lv_errstr' <<<"$exported" && fail "internal names exported"

undefined=$(awk '$7 == "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' <<<"$syms")
grep -q '__stack_chk_fail' <<<"$undefined" && pass "stack protector in use" || fail "no __stack_chk_fail reference"
grep -q -E '^__[a-z]+_chk$' <<<"$undefined" && pass "fortified calls in use" || fail "no _FORTIFY_SOURCE checks"
# __cxa_finalize is libc's own (the shared-object startup code calls it).
cxx=$(grep -E '^_Z|__cxa_|__gxx_|_Unwind' <<<"$undefined" | grep -v -x '__cxa_finalize' | tr '\n' ' ')
[[ -z $cxx ]] && pass "no C++ runtime references" || fail "C++ runtime references: $cxx"

if ((fails)); then echo "$fails check(s) failed"; exit 1; fi
echo "all checks passed"
