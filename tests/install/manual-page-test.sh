#!/usr/bin/env bash
# The manual page renders without a warning (groff -ww, mandoc's lint, man), names this version,
# and quotes the tool's own words byte for byte: every usage line, and every fixed message the
# tool prints, each produced here by running the tool (placeholders put back for the variable
# part).
#
# Usage: manual-page-test.sh SOURCE_DIR OV_SERVE VERSION
set -uo pipefail
src=$1 tool=$2 version=$3
page=$src/doc/ov-serve.1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
fail() { printf 'FAIL: %s\n' "$1"; failed=$((failed + 1)); }
pass() { passed=$((passed + 1)); }

source "$src/tests/install/manual-page-lint.sh"
lint_manual_page "$page" 'OV\-SERVE' "$version"

# Plain text, with lines long enough that no message is broken by filling.
text=$(groff -man -Tascii -rLL=250n -P-c -P-b -P-o -P-u "$page" 2>/dev/null)
contains() {
    if grep -qF -- "$2" <<<"$text"; then pass; else fail "$1: not in the manual page: $2"; fi
}

# The usage lines, as the tool prints them (the skill line without its remark).
while IFS= read -r line; do
    line=${line#  }
    line=${line%%  *}
    contains "usage" "$line"
done < <("$tool" help | grep '^  ov-serve')

# A home with access on and the example meetings, one with access on and no meetings, and one
# without preferences (access off).
mkdir -p "$work/empty/.config" "$work/off"
cp "$src/examples/home/.config/com.OrvaApp.app.plist" "$work/empty/.config/"
# Runs the tool in HOME with WORDS and prints the first line it wrote on standard error.
message() {
    local home=$1
    shift
    env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$home" "$tool" "$@" 2>&1 >/dev/null | head -n 1
}
examples=$src/examples/home
contains "unknown command" "$(message "$examples" bogus | sed 's/"bogus"/"word"/')"
contains "no meeting command" "$(message "$examples" meet)"
contains "unknown meeting command" "$(message "$examples" meet bogus | sed 's/"bogus"/"word"/')"
contains "missing value" "$(message "$examples" meet list --limit | sed 's/^--limit /option /')"
contains "unknown option" "$(message "$examples" meet list -x | sed 's/^Unknown option -x\./Unknown option word./')"
contains "--since" "$(message "$examples" meet list --since 3w)"
contains "--limit" "$(message "$examples" meet list --limit 0)"
contains "clock" "$(message "$examples" meet show latest --to 1.5 | sed 's/^--to /option /')"
contains "range" "$(message "$examples" meet show latest --from 2:00 --to 1:00)"
contains "search" "$(message "$examples" meet search)"
contains "no match" "$(message "$examples" meet show ZZZ | sed 's/"ZZZ"/"id"/')"
contains "no summary" "$(message "$examples" meet summary 5D6E | sed 's/show 5D6E7F80`/show ID8`/')"
contains "no meetings" "$(message "$work/empty" meet show)"
contains "access off" "$(message "$work/off" meet list)"

echo "manual page: $passed passed, $failed failed"
((failed == 0))
