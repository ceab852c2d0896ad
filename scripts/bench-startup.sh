#!/usr/bin/env bash
# Start-up cost: builds the release binary, installs it (stripped, as users get it) into a
# temporary prefix, builds two empty programs from bench/startup/ (one in C, one in C++ linked
# with libstdc++), and times them, `true`, `ov-serve help` and `ov-serve status` in one hyperfine
# run. `help` reads the executable's location, the bundle's Info.plist, the preferences and the
# time zone like every run, then prints the usage without touching the store; `status` also
# counts the example home's meetings. The target: both at most 2 times the empty C++ program.
# Extra arguments go to hyperfine (for example --runs 1000).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh hyperfine

cmake --preset release >/dev/null
cmake --build --preset release --target ov-serve

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install build/release --prefix "$prefix" >/dev/null
binary=$prefix/bin/ov-serve
# The floors, built as any program on this machine is. The C++ one keeps libstdc++ although it
# calls nothing in it, as every C++ program loads it.
cc -O2 bench/startup/empty.c -o "$prefix/empty-c"
c++ -O2 -Wl,--no-as-needed bench/startup/empty.cpp -o "$prefix/empty-c++"
libraries() { ldd "$1" | awk '/=>/ { printf "%s%s", sep, $1; sep = " " }'; }
echo "ov-serve: $(stat -c %s "$binary") bytes installed; shared libraries: $(libraries "$binary")"
echo "empty C++ program: shared libraries: $(libraries "$prefix/empty-c++")"

# The example home holds a preferences file and two meetings, as a set-up user's home does.
names=(true 'empty C program' 'empty C++ program (libstdc++)' 'ov-serve help' 'ov-serve status')
env -u XDG_DATA_HOME -u XDG_CONFIG_HOME -u TZ HOME="$PWD/examples/home" \
  hyperfine --shell=none --warmup 50 --min-runs 300 --export-csv "$prefix/startup.csv" "$@" \
  --command-name "${names[0]}" true \
  --command-name "${names[1]}" "$prefix/empty-c" \
  --command-name "${names[2]}" "$prefix/empty-c++" \
  --command-name "${names[3]}" "$binary help" \
  --command-name "${names[4]}" "$binary status"

# Rows of the CSV, in the order above: command,mean,stddev,median,user,system,min,max (seconds).
echo
echo "| Program | Median (ms) | Mean (ms) | Min (ms) | Median / empty C++ |"
echo "|---|---:|---:|---:|---:|"
awk -F, -v names="$(printf '%s|' "${names[@]}")" '
  BEGIN { split(names, label, "|") }
  NR > 1 { median[NR - 1] = $4; mean[NR - 1] = $2; min[NR - 1] = $7 }
  END {
    for (i = 1; i <= NR - 1; i++)
      printf "| %s | %.2f | %.2f | %.2f | %.2f |\n", label[i], median[i] * 1000, mean[i] * 1000, min[i] * 1000,
             median[i] / median[3]
    verdict = (median[4] <= 2 * median[3] && median[5] <= 2 * median[3]) ? "met" : "NOT met"
    printf "\nTarget, `ov-serve help` and `ov-serve status` at most 2 x the empty C++ program (medians): %s.\n", verdict
  }' "$prefix/startup.csv"
