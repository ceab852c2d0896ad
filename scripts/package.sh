#!/usr/bin/env bash
# Builds the Debian package: a release build of every program the install rules install, in its
# own folder (build/package-build) configured for Debian's folders, then CPack (cmake/Package.cmake).
# Writes build/package/ov-serve_<version>_<arch>.deb and prints its absolute path as the last line
# of standard output; the build's own output goes to standard error.
#
#   apt install "$(scripts/package.sh)"
set -euo pipefail
cd "$(dirname "$0")/.."

# dpkg-shlibdeps (dpkg-dev) computes Depends; CPack finds the binaries to give it with file.
scripts/install-deps.sh dpkg-dev file >&2

build=build/package-build
out=build/package
# Every setting that shapes the package is given here, so a build folder left by an earlier run
# with other settings cannot change what is packaged.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOV_SERVE_TESTS=OFF -DOV_SERVE_BENCHMARKS=OFF \
  -DOV_SERVE_LTO=ON -DOV_SERVE_INSTALL_STRIP=ON -DOV_SERVE_BUNDLE=OFF \
  -DOV_SERVE_DEBIAN_PACKAGE=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -DOV_SERVE_BASH_COMPLETION_DIR=share/bash-completion/completions \
  -DOV_SERVE_ZSH_COMPLETION_DIR=share/zsh/vendor-completions \
  -DOV_SERVE_FISH_COMPLETION_DIR=share/fish/vendor_completions.d \
  -DOV_SERVE_SYSTEMD_USER_UNIT_DIR=lib/systemd/user >&2
cmake --build "$build" >&2

rm -rf "$build/cpack"
cpack --config "$build/CPackConfig.cmake" -B "$build/cpack" >&2
shopt -s nullglob
made=("$build"/cpack/*.deb)
if ((${#made[@]} != 1)); then
  echo "package.sh: CPack made ${#made[@]} .deb files in $build/cpack, expected one" >&2
  exit 1
fi
mkdir -p "$out"
rm -f "$out"/*.deb
mv "${made[0]}" "$out/"
realpath "$out/$(basename "${made[0]}")"
