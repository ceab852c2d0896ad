#!/usr/bin/env bash
# Start-up cost: builds the release binary, installs it (stripped, as users get it) into a
# temporary prefix, and times `ov-serve help` against `true` with hyperfine. `help` reads the
# executable's location, the bundle's Info.plist, the preferences and the time zone like every
# run, then prints the usage without touching the store, so the difference to `true` is the
# fixed price of every call. Extra arguments go to hyperfine (for example --export-json FILE).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh hyperfine

cmake --preset release >/dev/null
cmake --build --preset release --target ov-serve

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/release --prefix "$prefix" >/dev/null
binary=$prefix/bin/ov-serve
echo "ov-serve: $(stat -c %s "$binary") bytes installed, $(ldd "$binary" | grep -c '=>') shared libraries"

# The example home holds a preferences file, as a set-up user's home does.
env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u TZ HOME="$PWD/examples/home" \
  hyperfine --shell=none --warmup 50 --min-runs 500 "$@" \
  --command-name true true \
  --command-name 'ov-serve help' "$binary help"
