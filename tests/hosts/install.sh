#!/usr/bin/env bash
# Installs the agent hosts that tests/hosts drives, at the versions its lock file pins, into
# FOLDER (build/hosts by default) with npm ci: about 1.2 GB, so once, and again only when the
# lock file changes. Install scripts are not run: the test starts each host's own program from
# its platform package.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")" && pwd)
folder=${1:-"$source_dir/../../build/hosts"}
mkdir -p "$folder"
# The lock file of the last install that finished: an interrupted one is done again.
if cmp -s "$source_dir/package-lock.json" "$folder/installed.lock" 2>/dev/null; then
    exit 0
fi
rm -f "$folder/installed.lock"
cp "$source_dir/package.json" "$source_dir/package-lock.json" "$folder/"
npm ci --prefix "$folder" --ignore-scripts --no-audit --no-fund >/dev/null
cp "$source_dir/package-lock.json" "$folder/installed.lock"
