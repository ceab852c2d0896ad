#!/usr/bin/env bash
# Installs what is missing, builds a release binary and runs it on the bundled example home.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target ov-serve ov-serve-seed-summaries

# The example home is copied into the build folder and its saved summaries are written there,
# fingerprinted for this machine's system time zone.
example_home="$PWD/build/example-home"
rm -rf "$example_home"
cp -R examples/home "$example_home"
build/release/ov-serve-seed-summaries "$example_home" examples/summaries
run() {
  echo "\$ ov-serve $*"
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$example_home" build/release/ov-serve "$@" || true
  echo
}
run status
run meet list
run meet show latest --to 1:00
run meet summary 0f3c
run meet search budget
