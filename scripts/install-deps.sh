#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and any packages named as arguments,
# only those that are missing. With --lists, it also makes sure apt has package lists (images
# often ship without), for tests that ask apt to resolve dependencies.
set -euo pipefail

lists=0
if [[ ${1:-} == --lists ]]; then
  lists=1
  shift
fi

packages=(cmake ninja-build g++ pkg-config libsimdjson-dev libutf8proc-dev libcctz-dev nettle-dev
          libplist-dev libmicrohttpd-dev libgtest-dev libbenchmark-dev)
# The completion tests drive bash (through bash-completion's loader), zsh and fish; the manual
# page is checked with groff, mandoc and man.
packages+=(bash-completion zsh fish groff-base mandoc man-db)
# The agent hosts' skill runs: opencode lists a skill's files with ripgrep and, when none is on
# PATH, downloads one from the internet, which a test must never do.
packages+=(ripgrep)
# The MCP server's client tests run on Node.js (18 or newer; 20 for the v2 client) with packages
# from npm; Debian's are taken only when the machine has none.
command -v node >/dev/null || packages+=(nodejs)
command -v npm >/dev/null || packages+=(npm)
packages+=("$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
elif ((lists)) && ! compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
  echo "Updating the package lists" >&2
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
fi
