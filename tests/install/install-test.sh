#!/usr/bin/env bash
# Installs a build with `cmake --install` into temporary folders and checks what a user gets:
# the layout below the prefix (binary, manual page, completions where each shell and man look),
# DESTDIR staging, stripping, and the application bundle, whose binary must read the preferences
# file that its Info.plist's identifier names, also when started through a link from outside.
#
# Usage: install-test.sh CMAKE BUILD_DIR BUNDLE_NAME BUNDLE_IDENTIFIER STRIP BUNDLE
set -uo pipefail
cmake=$1 build=$2 bundle_name=$3 identifier=$4 strip=$5 bundle_mode=$6

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
check() { # DESCRIPTION COMMAND...
    local description=$1
    shift
    if "$@"; then passed=$((passed + 1)); else printf 'FAIL: %s\n' "$description"; failed=$((failed + 1)); fi
}
is_on() { [[ ${1^^} =~ ^(1|ON|YES|TRUE|Y)$ ]]; }
is_stripped() { ! readelf -S "$1" | grep -q '\.symtab'; }
prints_usage() { "$1" help | grep -q '^ov-serve reads Orvane meetings'; }
# Runs ov-serve status in a fresh HOME and prints its first line.
status_in() { # HOME BINARY
    env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$1" "$2" status | head -n 1
}
# Asks ov-serve-mcp in a fresh HOME for meeting_access_status and prints the structured answer.
mcp_status_in() { # HOME BINARY
    printf '%s\n' '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}' \
        '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"meeting_access_status","arguments":{"json":true}}}' |
        env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$1" "$2" | grep -o '"structuredContent":{[^}]*}'
}
# Writes the preferences of IDENTIFIER with meeting access on below HOME.
switch_on() { # HOME IDENTIFIER
    mkdir -p "$1/.config"
    cat >"$1/.config/$2.plist" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>OrvaServeMeetingAccessEnabled</key>
  <true/>
</dict>
</plist>
EOF
}

# Staged with DESTDIR under /usr/local, as a packager does.
stage=$work/stage
DESTDIR=$stage "$cmake" --install "$build" --prefix /usr/local >"$work/install.log" 2>&1
rc=$?
check "DESTDIR install ran: $(cat "$work/install.log")" test $rc -eq 0
root=$stage/usr/local
for file in share/man/man1/ov-serve.1 share/man/man1/ov-serve-mcp.1 share/bash-completion/completions/ov-serve \
    share/zsh/site-functions/_ov-serve share/fish/vendor_completions.d/ov-serve.fish; do
    check "$file installed" test -f "$root/$file"
done
for program in ov-serve ov-serve-mcp; do
    check "bin/$program installed and executable" test -x "$root/bin/$program"
    if is_on "$bundle_mode"; then
        check "bin/$program links into the bundle" \
            test "$(readlink "$root/bin/$program")" = "../$bundle_name.app/Contents/MacOS/$program"
    fi
    if is_on "$strip"; then
        check "the installed $program is stripped by default" is_stripped "$root/bin/$program"
    fi
done

# The user units: the socket on its loopback port, the service starting the installed server.
check "share/systemd/user/ov-serve-mcp.socket installed" grep -qx 'ListenStream=127.0.0.1:41380' "$root/share/systemd/user/ov-serve-mcp.socket"
check "the service starts the installed server with --http systemd" \
    grep -qx 'ExecStart=/usr/local/bin/ov-serve-mcp --http systemd' "$root/share/systemd/user/ov-serve-mcp.service"

# With --prefix and --strip, and found where man and the shells look below that prefix.
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" --strip >"$work/install.log" 2>&1
rc=$?
check "prefix install ran: $(cat "$work/install.log")" test $rc -eq 0
check "--strip strips" is_stripped "$prefix/bin/ov-serve"
check "--strip strips ov-serve-mcp" is_stripped "$prefix/bin/ov-serve-mcp"
check "the installed binary runs" prints_usage "$prefix/bin/ov-serve"
check "the service names the server below --prefix" \
    grep -qx "ExecStart=$prefix/bin/ov-serve-mcp --http systemd" "$prefix/share/systemd/user/ov-serve-mcp.service"
if command -v man >/dev/null; then
    check "man finds the page below the prefix" \
        test "$(MANPATH=$prefix/share/man man -w ov-serve 2>/dev/null)" = "$prefix/share/man/man1/ov-serve.1"
fi
if [[ -f /usr/share/bash-completion/bash_completion ]]; then
    check "bash-completion loads the completion on demand" \
        test "$(XDG_DATA_DIRS=$prefix/share bash --norc -c \
            'source /usr/share/bash-completion/bash_completion; __load_completion ov-serve; complete -p ov-serve')" \
        = "complete -F _ov_serve ov-serve"
fi
if command -v zsh >/dev/null; then
    check "compinit registers the zsh completion" test "$(HOME=$work zsh -f -c \
        "fpath=('$prefix/share/zsh/site-functions' \$fpath); autoload -Uz compinit; compinit -u -D; print -r -- \$_comps[ov-serve]")" \
        = "_ov-serve"
fi
if command -v fish >/dev/null; then
    # fish loads a command's completion once the command is found on PATH.
    check "fish loads the completion on demand" test "$(HOME=$work PATH=$prefix/bin:$PATH fish --no-config -c \
        "set -p fish_complete_path '$prefix/share/fish/vendor_completions.d'; complete -C'ov-serve sk'")" = "skill	print the skill document for a coding agent"
fi

# The bundle: installed by default in bundle mode, else as its own component.
bundle_prefix=$work/bundle
if is_on "$bundle_mode"; then
    "$cmake" --install "$build" --prefix "$bundle_prefix" >"$work/install.log" 2>&1
else
    "$cmake" --install "$build" --prefix "$bundle_prefix" --component bundle >"$work/install.log" 2>&1
fi
rc=$?
check "bundle install ran: $(cat "$work/install.log")" test $rc -eq 0
contents=$bundle_prefix/$bundle_name.app/Contents
binary=$contents/MacOS/ov-serve
check "the bundle holds Contents/MacOS/ov-serve" test -x "$binary"
# The string after the CFBundleIdentifier key, XML escapes read.
plist_identifier=$(awk '/<key>CFBundleIdentifier<\/key>/ {
    getline; gsub(/^[ \t]*<string>|<\/string>[ \t]*$/, "")
    gsub(/&lt;/, "<"); gsub(/&gt;/, ">"); gsub(/&amp;/, "\\&"); print }' "$contents/Info.plist")
check "Info.plist names the configured identifier ($identifier), not '$plist_identifier'" \
    test "$plist_identifier" = "$identifier"

home=$work/home
switch_on "$home" "$identifier"
check "the bundle's binary reads <config>/$identifier.plist" test "$(status_in "$home" "$binary")" = "Meeting access: on"
check "the bundle holds Contents/MacOS/ov-serve-mcp" test -x "$contents/MacOS/ov-serve-mcp"
check "the bundle's MCP server reads <config>/$identifier.plist" \
    test "$(mcp_status_in "$home" "$contents/MacOS/ov-serve-mcp")" = '"structuredContent":{"access":true,"meetings":0}'


# Another identifier in the Info.plist: only its own preferences count, through a link too.
awk '{ print } /<key>CFBundleIdentifier<\/key>/ { getline; print "  <string>org.example.ov-serve-test</string>" }' \
    "$contents/Info.plist" >"$work/Info.plist" && mv "$work/Info.plist" "$contents/Info.plist"
other=$work/other
switch_on "$other" com.OrvaApp.app
check "preferences of another identifier are not read" test "$(status_in "$other" "$binary")" = "Meeting access: off"
switch_on "$other" org.example.ov-serve-test
check "the Info.plist's identifier names the preferences" test "$(status_in "$other" "$binary")" = "Meeting access: on"
mkdir "$work/link"
ln -s "$binary" "$work/link/ov-serve"
check "started through a link outside the bundle, it still reads them" \
    test "$(status_in "$other" "$work/link/ov-serve")" = "Meeting access: on"
ln -s "$contents/MacOS/ov-serve-mcp" "$work/link/ov-serve-mcp"
check "the MCP server started through a link reads them too" \
    test "$(mcp_status_in "$other" "$work/link/ov-serve-mcp")" = '"structuredContent":{"access":true,"meetings":0}'
check "the MCP server does not read another identifier's preferences" \
    test "$(mcp_status_in "$home" "$work/link/ov-serve-mcp")" = '"structuredContent":{"access":false,"meetings":0}'


echo "install: $passed passed, $failed failed"
((failed == 0))
