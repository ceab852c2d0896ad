#!/usr/bin/env zsh
# Drives the zsh completion in a real interactive zsh on a pseudo-terminal: the completion is
# autoloaded from its folder by compinit, a line is typed and completed, and a stand-in for
# compadd records each match with its description as the completion system adds it. Checked
# against a stand-in tool whose listing holds the awkward cases, then against the real tool on a
# copy of the example home.
#
# Usage: completion-zsh-test.zsh SOURCE_DIR OV_SERVE SEED_SUMMARIES
emulate -L zsh
setopt err_return no_unset pipe_fail
zmodload zsh/zpty

src=$1 real=$2 seeder=$3
work=$(mktemp -d)
trap 'zpty -d shell 2>/dev/null; rm -rf $work' EXIT
mkdir $work/stand-in $work/real
cp $src/tests/completion/stand-in.sh $work/stand-in/ov-serve
ln -s $real $work/real/ov-serve
out=$work/matches
integer passed=0 failed=0

# Starts an interactive zsh with the given environment assignments, the completion on its fpath,
# and Ctrl-T bound to a widget that completes and then marks the end of the recorded matches.
start_shell() {
    zpty -b shell env -u XDG_DATA_HOME -u XDG_CONFIG_HOME "$@" OUT=$out \
        OV_SERVE_LISTING=$src/tests/completion/listing.json zsh -f -i
    zpty -w shell "PS1='> '; fpath=($src/completions \$fpath); autoload -Uz compinit; compinit -u -D"
    # The stand-in compadd asks the real one which words match (-A) and keeps their display
    # strings in step (-D), records them, then adds the words as usual.
    zpty -w shell 'compadd() {
        if (( ${@[(I)-[OAD]]} )); then builtin compadd "$@"; return; fi
        local -a hits shown; local i=${@[(i)-d]} name
        if (( i < $# )); then name=${@[i+1]}; shown=("${(@P)name}"); fi
        builtin compadd -A hits -D shown "$@"
        for i in {1..$#hits}; do print -r -- "${hits[i]}|${${shown[i]-}#* -- }" >> $OUT; done
        builtin compadd "$@"
    }'
    zpty -w shell 'record() { : >| $OUT; zle complete-word; print -r -- END >> $OUT; }'
    zpty -w shell 'zle -N record; bindkey "^T" record'
}

# expect LINE [MATCH|DESCRIPTION ...]: completing LINE records exactly these, in order.
expect() {
    local line=$1 got wanted
    shift
    : >| $out
    zpty -w -n shell "$line"$'\x14'
    integer tries=0
    until [[ -s $out && $(tail -n 1 $out) == END ]]; do
        (( ++tries < 200 )) || break
        sleep 0.05
    done
    got=$(sed '$d' $out)
    wanted=$(( $# )) && wanted=$(print -rl -- "$@") || wanted=
    # Clear the line for the next case, whatever the completion inserted.
    zpty -w -n shell $'\x15'
    if [[ $got == $wanted ]]; then
        (( ++passed ))
    else
        print -r -- "FAIL [$line]"$'\n'"  expected: ${wanted//$'\n'/ ; }"$'\n'"  got:      ${got//$'\n'/ ; }"
        (( ++failed ))
    fi
    return 0
}

long=0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234
twin=0F3C9A52-0000-4000-8000-000000000001

start_shell PATH=$work/stand-in:$PATH
expect 'ov-serve ' 'help|print the usage' 'meet|read meetings: list, show, summary, search' \
    'skill|print the skill document for a coding agent' \
    'status|whether meeting access is on, and how many meetings there are'
expect 'ov-serve meet ' 'list|recent meetings, newest first' 'show|the transcript of a meeting' \
    'summary|saved summaries that still match the transcript' \
    'search|transcript lines that mention a text'
expect 'ov-serve status ' '--json|print JSON'
expect 'ov-serve meet list ' \
    '--since|meetings started since 7d, 24h or a date like 2026-10-01' '--limit|at most N' \
    '--json|print JSON'
expect 'ov-serve meet list --json --l' '--limit|at most N'
expect 'ov-serve meet list --since ' '7d|the last seven days' '24h|the last day'
expect 'ov-serve meet search '
expect 'ov-serve meet show ' 'latest|the newest meeting' \
    "$long|Weekly sync: \"Q1\" \\ plan / budget" "$twin|Tab here bell" \
    'A1B2C3D4|Budget review — Q1 plan'
expect 'ov-serve meet show a' 'A1B2C3D4|Budget review — Q1 plan'
expect 'ov-serve meet show 0f3c9a52-7' "$long|Weekly sync: \"Q1\" \\ plan / budget"
expect 'ov-serve meet show --from 1:00 a' 'A1B2C3D4|Budget review — Q1 plan'
expect 'ov-serve meet summary --style ' 'brief|' 'long\ form|'
expect 'ov-serve meet summary 0F3C --style '
expect 'ov-serve meet summary A1 --style ' 'action-items|'
zpty -d shell

start_shell PATH=$work/stand-in:$PATH OV_SERVE_EXIT=2
expect 'ov-serve meet show '
expect 'ov-serve meet summary --style '
zpty -d shell

home=$work/home
cp -R $src/examples/home $home
$seeder $home $src/examples/summaries >/dev/null
start_shell PATH=$work/real:$PATH HOME=$home
expect 'ov-serve meet show ' 'latest|the newest meeting' '0F3C9A52|Weekly product sync' \
    'A1B2C3D4|Budget review — Q1 plan' '5D6E7F80|Candidate interview: Zoë Martin'
expect 'ov-serve meet summary --style ' 'brief|' 'custom|'
zpty -d shell

start_shell PATH=$work/real:$PATH HOME=$work/no-preferences
expect 'ov-serve meet show '
zpty -d shell

print "zsh completion: $passed passed, $failed failed"
(( failed == 0 ))
