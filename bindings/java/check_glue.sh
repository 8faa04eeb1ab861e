#!/usr/bin/env bash
# Checks the JNI glue as a host loads it: it exports JNI entry points only,
# needs the library's shared object and libc only, and is hardened and
# aligned like the library.
#   check_glue.sh <liblvmeta_jni.so>
set -uo pipefail
so=$1
# shellcheck source=../../tests/elf_checks.sh
source "$(dirname "$0")/../../tests/elf_checks.sh"
elf_read "$so"

extra=$(tr ' ' '\n' <<<"$needed" |
        grep -v -E '^(libtamrex-lumivue-metadata-client\.so|libc\.so\.6|ld-linux[-a-z0-9_.]*\.so\.[0-9]+|)$')
[[ -z $extra ]] && pass "NEEDED: $needed" || fail "NEEDED holds more than the library and libc: $needed"
grep -q 'libtamrex-lumivue-metadata-client\.so' <<<"$needed" && pass "linked to the library" \
    || fail "not linked to the library"
check_hardening

other=$(grep -v -E '^(JNI_OnLoad|JNI_OnUnload|Java_com_tamrex_lvmeta_Native_[A-Za-z]+)$' <<<"$exported" | tr '\n' ' ')
[[ -z ${other// /} ]] && pass "exports $(wc -l <<<"$exported") JNI entry points only" || fail "other exports: $other"
check_tally
