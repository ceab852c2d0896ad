#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test, in a release build and in a debug
# build under AddressSanitizer and UndefinedBehaviorSanitizer, then runs the fuzz targets briefly.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# The MCP client test's SDK, at the version the lock file pins.
npm ci --prefix tests/mcp --ignore-scripts --no-audit --no-fund >/dev/null
for preset in release asan; do
  echo "== $preset" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j2
done

# Every fuzz target for a short bounded time on its corpus, after replaying the kept findings.
scripts/fuzz.sh --ci
