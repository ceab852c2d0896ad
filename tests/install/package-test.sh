#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh made: lintian finds nothing to warn about
# (beyond the overrides the package ships), the control fields are right and Depends names the
# package of every shared library the programs load, the files lie where man and the shells look
# for packaged ones, the programs extracted with dpkg-deb -x run there and print what the build
# tree's binary prints, and apt resolves every dependency, also with nothing installed.
#
# Usage: package-test.sh SOURCE_DIR DEB OV_SERVE
#   OV_SERVE is a build tree's ov-serve, the reference for the packaged one's output.
set -uo pipefail
src=$1 deb=$(realpath "$2") reference=$3

# lintian checks the package; pkg-config answers where bash-completion and fish look.
"$src/scripts/install-deps.sh" --lists lintian pkg-config || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
check() { # DESCRIPTION COMMAND...
    local description=$1
    shift
    if "$@"; then passed=$((passed + 1)); else printf 'FAIL: %s\n' "$description"; failed=$((failed + 1)); fi
}
contains_line() { grep -qxF -- "$2" <<<"$1"; }
is_stripped() { ! readelf -S "$1" | grep -q '\.symtab'; }
# gzip -9n: no file name, no time stamp (bytes 4-7), the most compression (XFL 2).
is_gzip_9n() {
    local header
    header=$(od -An -tx1 -N10 "$1" | tr -d ' \n')
    [[ $header == 1f8b0800000000000203 ]]
}

version=$(sed -n 's/^project(ov-serve VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
arch=$(dpkg --print-architecture)
check "CMakeLists.txt names the project's version" test -n "$version"
check "the package is named ov-serve_${version}_$arch.deb: $deb" test "$(basename "$deb")" = "ov-serve_${version}_$arch.deb"

# --- lintian ------------------------------------------------------------------------------------
# Every tag, info included, is printed; an error or a warning that no shipped override covers fails.
lintian --info --display-info --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1
rc=$?
check "lintian reports no error and no warning:
$(grep -v '^N:' "$work/lintian.txt")" test $rc -eq 0
grep -E '^[EWI]: ' "$work/lintian.txt" | sed 's/^/lintian: /'

# --- control fields -----------------------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
check "Package: ov-serve" test "$(field Package)" = ov-serve
check "Version is the project's $version, not '$(field Version)'" test "$(field Version)" = "$version"
check "Architecture is $arch" test "$(field Architecture)" = "$arch"
check "Section: utils" test "$(field Section)" = utils
check "Priority: optional" test "$(field Priority)" = optional
check "a Maintainer with an address" grep -qE '^[^<>]+ <[^@<>]+@[^@<>]+>$' <<<"$(field Maintainer)"
description=$(field Description)
check "a short description and a long one under it: $description" \
    test "$(wc -l <<<"$description")" -ge 3

# --- contents -----------------------------------------------------------------------------------
root=$work/root
dpkg-deb -x "$deb" "$root"
mapfile -t programs < <(find "$root/usr/bin" -mindepth 1 -maxdepth 1 -printf '%f\n' | sort)
check "usr/bin holds ov-serve: ${programs[*]}" contains_line "$(printf '%s\n' "${programs[@]}")" ov-serve
for program in "${programs[@]}"; do
    binary=$root/usr/bin/$program
    check "usr/bin/$program is an executable ELF file" \
        test -x "$binary" -a "$(od -An -c -N4 "$binary" | tr -d ' ')" = '177ELF'
    check "usr/bin/$program is stripped" is_stripped "$binary"
    check "usr/bin/$program has a manual page" test -f "$root/usr/share/man/man1/$program.1.gz"
done

# Depends names, for every shared library a program links to, the package that holds it here.
depends=$(field Depends)
check "Depends is set" test -n "$depends"
# The package names in Depends, one a line, alternatives included.
depends_names=$(sed 's/ *[,|] */\n/g' <<<"$depends" | sed 's/[ (:].*//')
# The package that installed a library file; with /lib merged into /usr/lib, under either name.
owner_of() { # PATH
    local candidate
    for candidate in "$1" "/usr$1" "${1#/usr}"; do
        dpkg-query -S "$candidate" 2>/dev/null | head -n 1 | cut -d: -f1 && return
    done
}
for program in "${programs[@]}"; do
    needed=$(readelf -d "$root/usr/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
    while read -r library path; do
        contains_line "$needed" "$library" || continue  # loaded for another library, not for the program
        owner=$(owner_of "$path")
        check "the package holding $library ($path, for $program) is known here" test -n "$owner"
        [[ -n $owner ]] && check "Depends names $owner, for $library: $depends" \
            contains_line "$depends_names" "$owner"
    done < <(ldd "$root/usr/bin/$program" | sed -n 's/^\s*\(\S*\) => \(\/\S*\) .*/\1 \2/p')
done

# Manual pages: gzipped -9n, the same text as doc/, rendered by man without a warning, and found
# by man in the folder it searches by default.
check "no uncompressed manual page" test -z "$(find "$root/usr/share/man" -type f ! -name '*.gz')"
while IFS= read -r page; do
    name=$(basename "$page" .gz)
    check "$name.gz is compressed with gzip -9n" is_gzip_9n "$page"
    [[ -f $src/doc/$name ]] && check "$name.gz holds doc/$name" cmp -s <(gzip -dc "$page") "$src/doc/$name"
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    check "man -l $name.gz renders without a warning: $warnings" test -z "$warnings"
    check "man finds ${name%.1}" \
        test "$(MANPATH=$root/usr/share/man man -w "${name%.1}" 2>/dev/null)" = "$page"
done < <(find "$root/usr/share/man" -type f -name '*.gz' | sort)
check "man searches /usr/share/man by default" contains_line "$(env -u MANPATH manpath 2>/dev/null | tr : '\n')" /usr/share/man

# The user units where a user's systemd looks for packaged ones, starting the packaged server.
check "the user socket unit is in /usr/lib/systemd/user" \
    grep -qx 'ListenStream=127.0.0.1:41380' "$root/usr/lib/systemd/user/ov-serve-mcp.socket"
check "the user service starts /usr/bin/ov-serve-mcp --http systemd" \
    grep -qx 'ExecStart=/usr/bin/ov-serve-mcp --http systemd' "$root/usr/lib/systemd/user/ov-serve-mcp.service"

# Completions, each where its shell looks for packaged ones, and loaded from there.
bash_dir=$(pkg-config --variable=completionsdir bash-completion)
fish_dir=$(pkg-config --variable=completionsdir fish)
zsh_dir=/usr/share/zsh/vendor-completions
check "bash-completion looks in $bash_dir" test "$bash_dir" = /usr/share/bash-completion/completions
check "the bash completion is in $bash_dir" test -f "$root$bash_dir/ov-serve"
check "bash-completion loads it on demand" \
    test "$(XDG_DATA_DIRS=$root/usr/share bash --norc -c \
        'source /usr/share/bash-completion/bash_completion; __load_completion ov-serve; complete -p ov-serve')" \
    = "complete -F _ov_serve ov-serve"
check "zsh looks in $zsh_dir" contains_line "$(HOME=$work zsh -f -c 'print -l -- $fpath')" "$zsh_dir"
check "the zsh completion is in $zsh_dir" test -f "$root$zsh_dir/_ov-serve"
check "compinit registers it" test "$(HOME=$work zsh -f -c \
    "fpath=('$root$zsh_dir' \$fpath); autoload -Uz compinit; compinit -u -D; print -r -- \$_comps[ov-serve]")" = "_ov-serve"
check "fish looks in $fish_dir" test "$fish_dir" = /usr/share/fish/vendor_completions.d
check "the fish completion is in $fish_dir" test -f "$root$fish_dir/ov-serve.fish"
check "fish loads it on demand" test "$(HOME=$work PATH=$root/usr/bin:$PATH fish --no-config -c \
    "set -p fish_complete_path '$root$fish_dir'; complete -C'ov-serve sk'")" = "skill	print the skill document for a coding agent"

# The documentation Debian asks for: the copyright file and the changelog, whose newest entry is
# this version.
doc=$root/usr/share/doc/ov-serve
check "copyright is machine-readable" \
    test "$(head -n 1 "$doc/copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
check "changelog.gz is compressed with gzip -9n" is_gzip_9n "$doc/changelog.gz"
gzip -dc "$doc/changelog.gz" >"$work/changelog"
check "the changelog's newest entry is $version" \
    test "$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>&1)" = "$version"

# --- the extracted programs run -----------------------------------------------------------------
home=$work/home
cp -R "$src/examples/home" "$home"
# Runs a program in the example home; prints standard output, standard error and the exit code.
run() { # PROGRAM WORDS...
    local out code=0
    out=$(env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$home" "$@" 2>&1) || code=$?
    printf '%s\nexit %s\n' "$out" "$code"
}
packaged=$root/usr/bin/ov-serve
for words in help status "meet list"; do
    # shellcheck disable=SC2086
    actual=$(run "$packaged" $words)
    # shellcheck disable=SC2086
    expected=$(run "$reference" $words)
    check "ov-serve $words from the package prints what the build tree's prints:
$actual
--- expected:
$expected" test "$actual" = "$expected"
done
check "ov-serve status sees the example home's meetings" \
    test "$(run "$packaged" status)" = "$(printf 'Meeting access: on\nMeetings available: 3\nexit 0')"
check "ov-serve meet list lists them" test "$(run "$packaged" meet list | grep -cE '^[0-9A-F]{8}  ')" = 3

# The MCP server, when the package has one: it answers initialize with its name and version.
if [[ -e $root/usr/bin/ov-serve-mcp ]]; then
    request='{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"0"}}}'
    printf '%s\n' "$request" | env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$home" \
        timeout 20 "$root/usr/bin/ov-serve-mcp" >"$work/mcp.out" 2>"$work/mcp.err"
    rc=$?
    reply=$(head -n 1 "$work/mcp.out")
    check "ov-serve-mcp ends at the end of its input (exit $rc)" test $rc -ne 124
    check "ov-serve-mcp answers initialize with a protocol version: $reply $(cat "$work/mcp.err")" \
        grep -qF '"protocolVersion"' <<<"$reply"
    check "ov-serve-mcp names itself: $reply" grep -qF 'ov-serve-mcp' <<<"$reply"
    check "ov-serve-mcp reports version $version: $reply" grep -qF "\"$version\"" <<<"$reply"
fi

# --- apt ----------------------------------------------------------------------------------------
# On this machine, and as on one where nothing is installed yet: every dependency comes from the
# configured archive, not from what this machine happens to hold.
apt-get install --simulate "$deb" >"$work/apt.txt" 2>&1
rc=$?
check "apt-get install --simulate resolves: $(tail -n 5 "$work/apt.txt")" \
    test $rc -eq 0 -a -n "$(grep '^Inst ov-serve ' "$work/apt.txt")"
: >"$work/empty-status"
apt-get -o Dir::State::status="$work/empty-status" install --simulate "$deb" >"$work/apt-clean.txt" 2>&1
rc=$?
check "with nothing installed, apt-get resolves every dependency from the archive: $(tail -n 5 "$work/apt-clean.txt")" \
    test $rc -eq 0 -a -n "$(grep '^Inst ov-serve ' "$work/apt-clean.txt")"

echo "package: $passed passed, $failed failed"
((failed == 0))
