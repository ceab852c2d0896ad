#!/usr/bin/env fish
# Asks fish for the completions of typed lines (`complete -C`), with the completion loaded from
# its folder the way fish finds an installed one, and checks each candidate with its description:
# first against a stand-in tool whose listing holds the awkward cases, then against the real tool
# on a copy of the example home.
#
# Usage: completion-fish-test.fish SOURCE_DIR OV_SERVE SEED_SUMMARIES
set -l src $argv[1]
set -l real $argv[2]
set -l seeder $argv[3]

set -g work (mktemp -d)
mkdir $work/stand-in $work/real
cp $src/tests/completion/stand-in.sh $work/stand-in/ov-serve
ln -s $real $work/real/ov-serve
set -gx OV_SERVE_LISTING $src/tests/completion/listing.json
set -e XDG_DATA_HOME XDG_CONFIG_HOME OV_SERVE_EXIT
# fish loads <command>.fish from this path on first use, as it does from the installed folder.
set -p fish_complete_path $src/completions

set -g passed 0
set -g failed 0

# expect LINE [CANDIDATE<tab>DESCRIPTION ...]: fish offers exactly these, in order, and nothing
# is printed on standard error.
function expect
    set -l line $argv[1]
    set -l wanted $argv[2..-1]
    set -l got (complete -C"$line" 2>$work/stderr)
    if test "$got" != "$wanted"
        printf 'FAIL [%s]\n  expected: %s\n  got:      %s\n' $line (string join ' ; ' -- $wanted) (string join ' ; ' -- $got)
        set failed (math $failed + 1)
    else if test -s $work/stderr
        printf 'FAIL [%s]: printed on standard error: %s\n' $line (cat $work/stderr)
        set failed (math $failed + 1)
    else
        set passed (math $passed + 1)
    end
end

set -l long 0F3C9A52-7B1D-4E8A-9C2B-5D6E7F801234
set -l twin 0F3C9A52-0000-4000-8000-000000000001
set -l path $PATH

set -gx PATH $work/stand-in $path
expect 'ov-serve ' help\t'print the usage' meet\t'read meetings: list, show, summary, search' \
    skill\t'print the skill document for a coding agent' \
    status\t'whether meeting access is on, and how many meetings there are'
expect 'ov-serve meet s' show\t'the transcript of a meeting' \
    summary\t'saved summaries that still match the transcript' \
    search\t'transcript lines that mention a text'
expect 'ov-serve status ' --json\t'print JSON'
expect 'ov-serve meet list --json ' --since\t'meetings started since 7d, 24h or a date like 2026-10-01' \
    --limit\t'at most N'
expect 'ov-serve meet list --since ' 7d\t'the last seven days' 24h\t'the last day'
expect 'ov-serve meet search '
expect 'ov-serve meet search -- -'
expect 'ov-serve meet show ' latest\t'the newest meeting' \
    $long\t'Weekly sync: "Q1" \\ plan / budget' $twin\t'Tab here bell' \
    A1B2C3D4\t'Budget review — Q1 plan'
expect 'ov-serve meet show a' A1B2C3D4\t'Budget review — Q1 plan'
expect 'ov-serve meet show 0f3c9a52-7' $long\t'Weekly sync: "Q1" \\ plan / budget'
expect 'ov-serve meet show --from 1:00 A' A1B2C3D4\t'Budget review — Q1 plan'
expect 'ov-serve meet summary --style ' brief 'long form'
expect 'ov-serve meet summary 0F3C --style '
expect 'ov-serve meet summary A1 --style ' action-items

set -gx OV_SERVE_EXIT 2
expect 'ov-serve meet show '
expect 'ov-serve meet summary --style '
set -e OV_SERVE_EXIT

set -l home $work/home
cp -R $src/examples/home $home
$seeder $home $src/examples/summaries >/dev/null
set -gx PATH $work/real $path
begin
    set -lx HOME $home
    expect 'ov-serve meet show ' latest\t'the newest meeting' 0F3C9A52\t'Weekly product sync' \
        A1B2C3D4\t'Budget review — Q1 plan' 5D6E7F80\t'Candidate interview: Zoë Martin'
    expect 'ov-serve meet summary --style ' brief custom
end
begin
    set -lx HOME $work/no-preferences
    expect 'ov-serve meet show '
end

rm -rf $work
echo "fish completion: $passed passed, $failed failed"
test $failed -eq 0
