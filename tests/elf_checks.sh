# Checks shared by the scripts that inspect a built shared object (the
# library's and the JNI glue's): reading it once with readelf, the hardening
# both carry, and the tally. Sourced; READELF names the readelf to use.
READELF=${READELF:-readelf}
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
pass() { echo "ok:   $*"; }

# Reads so: sets dyn, segs, syms, needed (sorted, space-separated), exported
# (defined global names, a line each) and undefined (imported names).
elf_read() {
    dyn=$($READELF -dW "$1")
    segs=$($READELF -lW "$1")
    syms=$($READELF --dyn-syms -W "$1")
    needed=$(sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' <<<"$dyn" | sort | tr '\n' ' ')
    exported=$(awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") && $4 != "SECTION" { sub(/@.*/, "", $8); print $8 }' <<<"$syms" | sort -u)
    undefined=$(awk '$7 == "UND" && $8 != "" { sub(/@.*/, "", $8); print $8 }' <<<"$syms")
}

# Immediate binding, RELRO, a stack that is not executable, LOAD segments
# aligned for 16 KB pages, the stack protector and no C++ runtime.
check_hardening() {
    grep -q 'BIND_NOW' <<<"$dyn" || grep -q 'FLAGS_1.*NOW' <<<"$dyn" \
        && pass "BIND_NOW" || fail "no BIND_NOW"
    grep -q 'GNU_RELRO' <<<"$segs" && pass "RELRO segment" || fail "no GNU_RELRO segment"
    local stack align bad_align=
    stack=$(grep 'GNU_STACK' <<<"$segs")
    [[ -n $stack && $stack != *E* ]] && pass "stack not executable" || fail "stack: '$stack'"
    while read -r align; do
        ((align < 16384)) && bad_align+="$align "
    done < <(awk '$1 == "LOAD" { print $NF }' <<<"$segs")
    [[ -z $bad_align && $(grep -c ' LOAD ' <<<"$segs") -gt 0 ]] \
        && pass "LOAD segments aligned to 16 KB" || fail "LOAD alignment below 16 KB: $bad_align"
    grep -q '__stack_chk_fail' <<<"$undefined" && pass "stack protector in use" \
        || fail "no __stack_chk_fail reference"
    # __cxa_finalize is libc's own (the shared-object startup code calls it).
    local cxx
    cxx=$(grep -E '^_Z|__cxa_|__gxx_|_Unwind' <<<"$undefined" | grep -v -x '__cxa_finalize' | tr '\n' ' ')
    [[ -z $cxx ]] && pass "no C++ runtime references" || fail "C++ runtime references: $cxx"
}

check_tally() {
    if ((fails)); then echo "$fails check(s) failed"; exit 1; fi
    echo "all checks passed"
}
