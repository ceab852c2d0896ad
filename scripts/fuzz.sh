#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer) and
# runs them on their corpora. A crash, a leak, a hang past 10 s, an input that needs more
# than 2 GiB or a broken promise in a target fails the run; the input is kept under
# build/fuzz/findings/<target>/ and the log under build/fuzz/logs/.
#
#   scripts/fuzz.sh --ci                    every target for 25 s (what CI runs)
#   scripts/fuzz.sh --long SECONDS [-j N]   every target for SECONDS, N at a time (default 1)
#   ... [TARGET...]                         only these (session-file saved-summary property-list command-line mcp-message)
#
# FUZZ_BUILD_DIR names another build folder. Before fuzzing, every input under fuzz/regressions/<target>/ is run once. The corpus of a
# target grows in build/fuzz/corpus/<target>/, which starts from fuzz/seeds/<target>/, the
# example home's files of that kind and the regression inputs.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=25
jobs=1
targets=()
while (($#)); do
  case "$1" in
    --ci) seconds=25; shift ;;
    --long) seconds="${2:?--long takes a number of seconds}"; shift 2 ;;
    -j) jobs="${2:?-j takes a number}"; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
((${#targets[@]})) || targets=(session-file saved-summary property-list command-line mcp-message)

scripts/install-deps.sh clang-14 libclang-rt-14-dev

build="${FUZZ_BUILD_DIR:-build/fuzz}"
cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" -j2 --target $(printf 'fuzz-%s ' "${targets[@]}")

# What each target reads, beyond its own seeds, from the example home.
example_inputs() {
  case "$1" in
    session-file) find examples/home -name session.json ;;
    saved-summary) find examples/summaries -name 'manual-summary-*.json' ;;
    property-list) find examples/home -name '*.plist' ;;
    command-line | mcp-message) ;;
  esac
}
max_len() {
  case "$1" in
    session-file) echo 16384 ;;
    saved-summary) echo 4096 ;;
    property-list) echo 8192 ;;
    command-line) echo 512 ;;
    mcp-message) echo 4096 ;;
  esac
}

mkdir -p "$build/logs" "$build/tmp"
# The command-line target writes its fixed store under TMPDIR.
export TMPDIR="$PWD/$build/tmp"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

for target in "${targets[@]}"; do
  if [[ -d fuzz/regressions/$target ]] && [[ -n "$(ls -A "fuzz/regressions/$target")" ]]; then
    echo "== $target: regression inputs" >&2
    "$build/fuzz-$target" -runs=0 -timeout=10 "fuzz/regressions/$target" >"$build/logs/$target-regressions.log" 2>&1 || {
      tail -40 "$build/logs/$target-regressions.log" >&2
      echo "FAILED: a regression input of $target fails again" >&2
      exit 1
    }
  fi
done

run_target() {
  local target=$1
  local corpus="$build/corpus/$target" findings="$build/findings/$target/"
  mkdir -p "$corpus" "$findings"
  cp -f fuzz/seeds/"$target"/* "$corpus"/
  [[ -d fuzz/regressions/$target ]] && find "fuzz/regressions/$target" -type f -exec cp -f {} "$corpus"/ \;
  local n=0
  while IFS= read -r file; do cp -f "$file" "$corpus/example-$((n++))"; done < <(example_inputs "$target")

  local log="$build/logs/$target.log"
  local status=0
  "$build/fuzz-$target" "$corpus" -dict="fuzz/dictionaries/$target.dict" -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$target")" -artifact_prefix="$findings" \
    -print_final_stats=1 >"$log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if ((status == 0)); then
    echo "$target: ${runs:-?} executions in $seconds s, no finding"
  else
    tail -60 "$log" >&2
    echo "$target: FAILED after ${runs:-?} executions (exit $status); input in $findings, log $log"
    return 1
  fi
}

failed=0
running=0
for target in "${targets[@]}"; do
  run_target "$target" &
  if ((++running >= jobs)); then
    wait -n || failed=1
    ((running--))
  fi
done
while ((running > 0)); do
  wait -n || failed=1
  ((running--))
done
exit "$failed"
