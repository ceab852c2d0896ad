#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test, in a release build, in a debug
# build under AddressSanitizer and UndefinedBehaviorSanitizer, and in an optimised build under
# ThreadSanitizer (the store pass runs on two threads), then builds and checks the Debian package,
# then runs the fuzz targets briefly.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# The MCP client test's SDK, at the version the lock file pins.
npm ci --prefix tests/mcp --ignore-scripts --no-audit --no-fund >/dev/null
# The official MCP conformance suite and the Node.js 22 it needs, into tests/conformance only.
npm ci --prefix tests/conformance --ignore-scripts --no-audit --no-fund >/dev/null
# The agent hosts the release build's host test drives (about 1.2 GB): once into build/hosts,
# again only when their lock file changes.
tests/hosts/install.sh build/hosts
for preset in release asan tsan; do
  echo "== $preset" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j2
done

# The Debian package, from its own release build: lintian, its files where Debian's man and shells
# look, its programs run from the extracted package beside the release build's, apt resolving it.
echo "== package" >&2
deb=$(scripts/package.sh)
tests/install/package-test.sh "$PWD" "$deb" build/release/ov-serve

# Every fuzz target for a short bounded time on its corpus, after replaying the kept findings.
scripts/fuzz.sh --ci
