#!/usr/bin/env bash
# Drives the bash completion as bash does on Tab (COMP_LINE, COMP_POINT, COMP_WORDS, COMP_CWORD,
# COMP_TYPE, then the function) and checks the candidates it leaves in COMPREPLY: first against a
# stand-in tool whose listing holds the awkward cases, then against the real tool on a copy of the
# example home.
#
# Usage: completion-bash-test.sh SOURCE_DIR OV_SERVE SEED_SUMMARIES
set -o pipefail
src=$1 real=$2 seeder=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/stand-in" "$work/real"
cp "$src/tests/completion/stand-in.sh" "$work/stand-in/ov-serve"
ln -s "$real" "$work/real/ov-serve"
export OV_SERVE_LISTING=$src/tests/completion/listing.json
unset OV_SERVE_EXIT XDG_DATA_HOME XDG_CONFIG_HOME

# shellcheck source=../../completions/ov-serve.bash
source "$src/completions/ov-serve.bash"

passed=0 failed=0

# Completes LINE with the cursor at its end, as completion type TYPE (9 Tab, 63 the listing of a
# second Tab); prints the candidates, one a line.
complete_line() {
    local line=$1
    COMP_LINE=$line COMP_POINT=${#line} COMP_TYPE=$2
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _ov_serve "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}"
}

# expect TYPE LINE CANDIDATE...: the completion offers exactly these, in order, and prints nothing.
expect() {
    local type=$1 line=$2 got wanted
    shift 2
    got=$(complete_line "$line" "$type" 2>"$work/stderr")
    wanted=$( (($#)) && printf '%s\n' "$@")
    if [[ $got != "$wanted" ]]; then
        printf 'FAIL [%s] (type %s)\n  expected: %s\n  got:      %s\n' "$line" "$type" \
            "$(tr '\n' '|' <<<"$wanted")" "$(tr '\n' '|' <<<"$got")"
        ((failed++))
    elif [[ -s $work/stderr ]]; then
        printf 'FAIL [%s]: printed on standard error: %s\n' "$line" "$(cat "$work/stderr")"
        ((failed++))
    else
        ((passed++))
    fi
}

if [[ $(complete -p ov-serve) == 'complete -F _ov_serve ov-serve' ]]; then
    ((passed++))
else
    echo "FAIL: the script does not register _ov_serve for ov-serve"
    ((failed++))
fi

long=0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234
twin=0F3C9A52-0000-4000-8000-000000000001
PATH=$work/stand-in:$PATH

# Commands, sub-commands, options.
expect 9 'ov-serve ' help meet skill status
expect 9 'ov-serve s' skill status
expect 9 'ov-serve status ' --json
expect 9 'ov-serve status --json '
expect 9 'ov-serve skill '
expect 9 'ov-serve Meet '
expect 9 'ov-serve meet ' list show summary search
expect 9 'ov-serve meet s' show summary search
expect 9 'ov-serve meet bogus '
expect 9 'ov-serve meet list ' --since --limit --json
expect 9 'ov-serve meet list --json -' --since --limit
expect 9 'ov-serve meet list --since ' 7d 24h
expect 9 'ov-serve meet list --since 2' 24h
expect 9 'ov-serve meet list --limit '
expect 9 'ov-serve meet search '
expect 9 'ov-serve meet search budget -' --since --limit
expect 9 'ov-serve meet search -- -'
expect 9 'ov-serve meet show A1B2C3D4 ' --from --to --json
expect 9 'ov-serve meet show A1B2C3D4 --json -' --from --to
expect 9 'ov-serve meet summary A1B2C3D4 ' --style

# Ids: 8 characters unless two listed ids share them, matched whatever the case typed, the whole
# id once typed past 8 characters; a clock value with ":" is one word.
expect 9 'ov-serve meet show ' latest "$long" "$twin" A1B2C3D4
expect 9 'ov-serve meet show a' A1B2C3D4
expect 9 'ov-serve meet show l' latest
expect 9 'ov-serve meet show 0f3c9a52-7' "$long"
expect 9 'ov-serve meet show 9'
expect 9 'ov-serve meet show --from 1:00 --to 2:30 ' latest "$long" "$twin" A1B2C3D4
expect 9 'ov-serve meet show -- ' latest "$long" "$twin" A1B2C3D4
expect 9 'ov-serve meet summary --style brief a' A1B2C3D4
expect 9 'ov-serve meet show A1B2C3D4 --from '
# Listed (second Tab), each id shows its title with escapes read and control characters blanked.
expect 63 'ov-serve meet show ' latest "$long  Weekly sync: \"Q1\" \\ plan / budget" \
    "$twin  Tab here bell" "A1B2C3D4  Budget review — Q1 plan"
expect 63 'ov-serve meet show a' A1B2C3D4

# Styles of the meeting named before --style (latest when none): lower-case ones only, quoted.
expect 9 'ov-serve meet summary --style ' brief 'long\ form'
expect 9 'ov-serve meet summary A1 --style ' action-items
expect 9 "ov-serve meet summary 'a1' --style " action-items
expect 9 'ov-serve meet summary 0F3C --style '
expect 9 'ov-serve meet summary 0f3c9a52-7 --style b' brief

# Access off, or no tool: nothing offered, nothing printed.
OV_SERVE_EXIT=2 expect 9 'ov-serve meet show '
OV_SERVE_EXIT=2 expect 63 'ov-serve meet summary '
OV_SERVE_EXIT=2 expect 9 'ov-serve meet summary --style '
expect 9 "$work/missing/ov-serve meet show "

# The real tool on the example home, with its saved summaries written for this machine.
home=$work/home
cp -R "$src/examples/home" "$home"
"$seeder" "$home" "$src/examples/summaries" >/dev/null
PATH=$work/real:$PATH
HOME=$home expect 9 'ov-serve meet show ' latest 0F3C9A52 A1B2C3D4 5D6E7F80
HOME=$home expect 63 'ov-serve meet summary ' latest '0F3C9A52  Weekly product sync' \
    'A1B2C3D4  Budget review — Q1 plan' '5D6E7F80  Candidate interview: Zoë Martin'
HOME=$home expect 9 'ov-serve meet summary --style ' brief custom
HOME=$home expect 9 'ov-serve meet summary a1 --style ' action-items
HOME=$work/no-preferences expect 9 'ov-serve meet show '

echo "bash completion: $passed passed, $failed failed"
((failed == 0))
