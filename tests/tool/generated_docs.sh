#!/usr/bin/env bash
# The completion scripts and the manual page that the build writes from the
# tool's option table: each names every option and command that
# `lvmeta --help` lists, each is valid for its reader, and the bash and fish
# scripts complete the words they should.
#   generated_docs.sh <lvmeta> <folder of the generated files>
set -euo pipefail
lvmeta=$1 dir=$2
bash_file=$dir/bash/lvmeta zsh_file=$dir/zsh/_lvmeta fish_file=$dir/fish/lvmeta.fish man_file=$dir/man/lvmeta.1
fail() { echo "FAIL: $*"; exit 1; }

help=$("$lvmeta" --help)
mapfile -t options < <(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
((${#options[@]} > 20)) || fail "found only ${#options[@]} options in lvmeta --help"
for o in "${options[@]}"; do
    grep -qw -- "$o" "$bash_file" || fail "bash completion lacks $o"
    grep -qF -- "'$o" "$zsh_file" || fail "zsh completion lacks $o"
    grep -qF -- "-l ${o#--} " "$fish_file" || fail "fish completion lacks $o"
    grep -qF -- "\\fB${o//-/\\-}\\fR" "$man_file" || fail "the manual lacks $o"
done
mapfile -t commands < <(sed -n 's/^  \([a-z]\+\( [a-z-]\+\)\?\)  .*/\1/p' <<<"$help")
((${#commands[@]} > 15)) || fail "found only ${#commands[@]} commands in lvmeta --help"
for c in "${commands[@]}"; do
    for f in "$bash_file" "$zsh_file" "$fish_file"; do
        grep -qw -- "${c##* }" "$f" || fail "$f lacks the command $c"
    done
    grep -qF -- "\\fB${c//-/\\-}\\fR" "$man_file" || fail "the manual lacks the command $c"
done
echo "ok: ${#options[@]} options and ${#commands[@]} commands in every document"

bash -n "$bash_file"
groff -man -ww -z "$man_file" 2>&1 | { ! grep .; } || fail "groff warns about the manual"
if command -v zsh >/dev/null; then zsh -n "$zsh_file"; fi
if command -v fish >/dev/null; then fish -n "$fish_file"; fi
echo "ok: every document reads without errors"

# What bash offers after the words before the cursor.
bash_offers() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _lvmeta; printf "%s\n" "${COMPREPLY[@]}"' \
        _ "$bash_file" lvmeta "$@"
}
check() {  # what got, the words typed, each word it must offer
    local got=$1 typed=$2
    shift 2
    for want in "$@"; do grep -qx -- "$want" <<<"$got" || fail "after '$typed' no '$want' in: $(tr '\n' ' ' <<<"$got")"; done
}
check "$(bash_offers "")" "lvmeta" tmdb omdb itunes batch cache samples
check "$(bash_offers --page 2 tmdb "")" "lvmeta --page 2 tmdb" search discover airing-today
check "$(bash_offers tmdb discover "")" "lvmeta tmdb discover" movie tv
check "$(bash_offers cache "")" "lvmeta cache" stats clear path
check "$(bash_offers tmdb search --li)" "lvmeta tmdb search --li" --limit
[[ -z $(bash_offers --lang "") ]] || fail "bash offers words for the value of --lang"
if command -v fish >/dev/null; then
    fish_offers() { fish --no-config -c "source '$fish_file'; complete -C '$1'" | cut -f1; }
    check "$(fish_offers "lvmeta ")" "lvmeta" tmdb omdb itunes batch
    check "$(fish_offers "lvmeta omdb ")" "lvmeta omdb" id title season
    check "$(fish_offers "lvmeta --")" "lvmeta --" --json --tmdb-key-file --config
fi
echo "ok: completion offers the commands, their words and the options"
