#!/usr/bin/env bash
# The MCP server's manual page renders without a warning (groff -ww, mandoc's lint, man), names
# this version, and names every tool and prompt the server lists and every protocol version it
# accepts.
#
# Usage: mcp-manual-page-test.sh SOURCE_DIR OV_SERVE_MCP VERSION
set -uo pipefail
src=$1 server=$2 version=$3
page=$src/doc/ov-serve-mcp.1

passed=0 failed=0
fail() { printf 'FAIL: %s\n' "$1"; failed=$((failed + 1)); }
pass() { passed=$((passed + 1)); }

source "$src/tests/install/manual-page-lint.sh"
lint_manual_page "$page" 'OV\-SERVE\-MCP' "$version"

text=$(groff -man -Tascii -rLL=250n -P-c -P-b -P-o -P-u "$page" 2>/dev/null)
contains() {
    if grep -qF -- "$2" <<<"$text"; then pass; else fail "$1: not in the manual page: $2"; fi
}

# What the server lists, asked over its own protocol.
replies=$(printf '%s\n' \
    '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}}' \
    '{"jsonrpc":"2.0","id":2,"method":"tools/list"}' \
    '{"jsonrpc":"2.0","id":3,"method":"prompts/list"}' | env -i HOME=/nonexistent "$server")
names=$(grep -o '"name":"[a-z]*_[a-z_]*"' <<<"$replies" | sed 's/"name":"\(.*\)"/\1/' | sort -u)
[[ $(wc -w <<<"$names") -eq 6 ]] && pass || fail "expected five tools and one prompt, got: $names"
for name in $names; do contains "tool or prompt" "$name"; done
for protocol in 2025-11-25 2025-06-18 2025-03-26 2024-11-05 2024-10-07; do contains "protocol version" "$protocol"; done
contains "usage" "ov-serve-mcp --help"

echo "manual page: $passed passed, $failed failed"
((failed == 0))
