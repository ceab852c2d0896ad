#!/usr/bin/env bash
# Installs what is missing, builds a release binary and runs it on the bundled example home.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target ov-serve

example_home="$PWD/examples/home"
run() {
  echo "\$ ov-serve $*"
  env -u XDG_DATA_HOME -u XDG_CONFIG_HOME HOME="$example_home" build/release/ov-serve "$@" || true
  echo
}
run status
run meet list
run meet show latest --to 1:00
run meet search budget
