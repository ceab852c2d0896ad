#!/usr/bin/env bash
# Measures ov-serve next to the I/O floor on generated stores, warm cache.
#
#   scripts/bench.sh                  build, generate, check outputs, time everything
#   scripts/bench.sh --check          build, generate and check outputs only
#   scripts/bench.sh --micro          also run the micro-benchmarks (orvaserve-benchmarks)
#   scripts/bench.sh --save-expected  record the small store's outputs as the reference
#
# OV_SERVE_BENCH_BUILD (default build/bench), OV_SERVE_BENCH_RUNS (10), OV_SERVE_BENCH_WARMUP (3)
# and OV_SERVE_BENCH_TOOL (another ov-serve binary to measure) change the defaults.
#
# Builds a release binary in build/bench, writes a small store (200 meetings of 5 to 90 minutes,
# compact and indented JSON) and a large one (3,000 meetings of 50 minutes, indented, about
# 500 MB) under build/bench/stores, and checks that every command prints on the small store
# exactly what the saved reference run printed (bench/expected/small.sha256). Then, per store,
# hyperfine times each command next to its floor in the same run: cat of every session file
# for the commands that enumerate, rg -i -F over the same files for search; and /usr/bin/time
# gives each command's peak resident set size. It ends with a table of medians, ratios
# tool/floor and peak RSS, ready for the README.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=bench
micro=0
for argument in "$@"; do
  case "$argument" in
    --check) mode=check ;;
    --micro) micro=1 ;;
    --save-expected) mode=save ;;
    *) echo "usage: scripts/bench.sh [--check] [--micro] [--save-expected]" >&2; exit 2 ;;
  esac
done

build=$(realpath -m "${OV_SERVE_BENCH_BUILD:-build/bench}")
runs=${OV_SERVE_BENCH_RUNS:-10}
warmup=${OV_SERVE_BENCH_WARMUP:-3}
absent=zyzzogeton  # occurs in no generated file, so a search for it reads everything

# --- what the benchmark needs -------------------------------------------------------------------
scripts/install-deps.sh hyperfine ripgrep time

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOV_SERVE_TESTS=OFF -DOV_SERVE_BENCHMARKS=ON >/dev/null
targets=(ov-serve ov-serve-bench-store)
((micro)) && targets+=(orvaserve-benchmarks)
cmake --build "$build" --target "${targets[@]}"
# OV_SERVE_BENCH_TOOL measures (or records the reference with) another build of the tool.
tool=$(realpath "${OV_SERVE_BENCH_TOOL:-$build/ov-serve}")

# --- stores -------------------------------------------------------------------------------------
stores="$build/stores"
# Writes the store unless one made by the same generator sources and arguments is there.
store() {
  local name=$1; shift
  local home="$stores/$name"
  local stamp
  stamp="$(cat bench/StoreModel.h bench/StoreModel.cpp bench/StoreGenerator.cpp | sha256sum | cut -c1-16) $*"
  if [[ -f "$home.stamp" && "$(cat "$home.stamp")" == "$stamp" ]]; then return; fi
  echo "Writing the $name store ($*)..." >&2
  rm -rf "$home" "$home.stamp"
  mkdir -p "$stores"
  "$build/bench/ov-serve-bench-store" "$home" "$@" >&2
  echo "$stamp" >"$home.stamp"
}
store small --meetings 200 --minutes 5-90 --format mixed --seed 7
store large --meetings 3000 --minutes 50 --format indented --seed 11

# Runs the tool on a store's home with a fixed zone and nothing else from this environment.
ov() {
  local home=$1; shift
  env -i HOME="$home" TZ=UTC PATH=/usr/bin:/bin "$tool" "$@"
}

# --- outputs ------------------------------------------------------------------------------------
# Every command's standard output, standard error and exit code on the small store, named.
outputs="$build/outputs"
record() {
  local name=$1; shift
  local code=0
  ov "$stores/small" "$@" >"$outputs/$name.out" 2>"$outputs/$name.err" || code=$?
  echo "$code" >"$outputs/$name.code"
  printf '%s  %s\n' "$(cat "$outputs/$name.out" "$outputs/$name.err" "$outputs/$name.code" | sha256sum | cut -c1-64)" "$name"
}
outputs_of_small_store() {
  record status status
  record status-json status --json
  record list meet list
  record list-json meet list --json
  record list-all meet list --limit 100000
  record list-all-json meet list --json --limit 100000
  record list-since meet list --since 2026-10-01 --limit 50
  record show-latest meet show latest
  record show-latest-json meet show latest --json
  record summary-latest meet summary latest
  record search-budget meet search budget
  record search-budget-all meet search --limit 100000 budget
  record search-absent meet search --limit 100000 "$absent"
  record search-phrase meet search --limit 200 -- "the budget"
  record search-folded meet search --limit 100000 RESUME
  record search-accents meet search --limit 100000 zurich
  record search-cafe meet search --limit 100000 "CAFÉ"
  record search-cjk meet search 東京
  record search-since meet search --since 2026-11-01 --limit 300 Friday
  record search-quote meet search --limit 50 -- '"He said'
  record search-newline meet search --limit 50 "pause. Second"
  record search-slash meet search --limit 100000 and/or
  record search-sharp-s meet search --limit 100000 STRASSE
  record search-limit-since meet search --limit 77 --since 2026-10-15 budget
  record search-rare meet search --limit 100000 Overtime
  # Every tenth listed meeting shown whole, as JSON, in a range and summarised.
  local ids i=0
  ids=$(ov "$stores/small" meet list --limit 100000 | awk 'NR > 1 { print $1 }')
  for id in $ids; do
    if ((i % 10 == 0)); then
      record "show-$i" meet show "$id"
      record "show-json-$i" meet show "$id" --json
      record "show-range-$i" meet show "$id" --from 3:00 --to 9:30
      record "summary-$i" meet summary "$id"
    fi
    i=$((i + 1))
  done
  # Every meeting that has saved summaries, each style.
  while read -r id styles; do
    record "summary-$id" meet summary "$id"
    record "summary-custom-$id" meet summary "$id" --style custom
  done < <(ov "$stores/small" meet list --limit 100000 | awk 'NR > 1 && $NF != "-" { print $1, $NF }')
}

rm -rf "$outputs"
mkdir -p "$outputs"
expected=bench/expected/small.sha256
if [[ $mode == save ]]; then
  outputs_of_small_store >"$expected"
  echo "Saved $(wc -l <"$expected") outputs as the reference in $expected" >&2
  exit 0
fi
actual="$outputs/small.sha256"
outputs_of_small_store >"$actual"
if ! diff -u "$expected" "$actual" >"$outputs/diff.txt"; then
  echo "Outputs differ from the reference run (the outputs are in $outputs):" >&2
  grep '^[-+][0-9a-f]' "$outputs/diff.txt" | awk '{ print "  " $2 }' | sort -u >&2
  exit 1
fi
echo "Outputs on the small store: $(wc -l <"$actual") commands, byte-identical to the reference run." >&2
[[ $mode == check ]] && exit 0

# --- timings ------------------------------------------------------------------------------------
# GNU cat allocates its buffer per file, past glibc's mmap threshold; pinned high, the one
# buffer is reused and cat runs at the speed of read().
cat_floor='MALLOC_MMAP_THRESHOLD_=1073741824 cat -- */session.json >/dev/null'
rg_floor() { echo "rg -i -F -- $1 */session.json >/dev/null"; }

results="$build/results"
rm -rf "$results"
mkdir -p "$results"

# name | floor | tool arguments
commands=(
  "list|$cat_floor|meet list"
  "list-json|$cat_floor|meet list --json"
  "status|$cat_floor|status"
  "show-latest|$cat_floor|meet show latest"
  "search-budget|$(rg_floor budget)|meet search budget"
  "search-full|$(rg_floor $absent)|meet search --limit 100000 $absent"
)
labels=(
  "\`meet list\`" "\`meet list --json\`" "\`status\`" "\`meet show latest\`" "\`meet search budget\`"
  "\`meet search --limit 100000 $absent\` (full scan)"
)

median_ms() {  # the median of a hyperfine CSV row, in milliseconds
  awk -F, -v row="$2" 'NR == row + 1 { printf "%.1f", $4 * 1000 }' "$1"
}

peak_mib() {  # peak RSS of one run, MiB
  local home=$1; shift
  env -i HOME="$home" TZ=UTC PATH=/usr/bin:/bin /usr/bin/time -v "$tool" "$@" 2>&1 >/dev/null |
    awk -F: '/Maximum resident set size/ { printf "%.1f", $2 / 1024 }'
}

for size in small large; do
  home="$stores/$size"
  root="$home/.local/share/Orvane/Meetings"
  files=$(cd "$root" && ls -d -- */session.json | wc -l)
  megabytes=$(cd "$root" && cat -- */session.json | wc -c | awk '{ printf "%.0f", $1 / 1e6 }')
  echo "== $size store: $files session files, $megabytes MB" >&2
  for entry in "${commands[@]}"; do
    IFS='|' read -r name floor arguments <<<"$entry"
    (
      cd "$root"
      export HOME="$home" TZ=UTC
      unset XDG_DATA_HOME XDG_CONFIG_HOME
      # rg exits with 1 when nothing matches; that is its answer, not a failure.
      hyperfine --style basic --ignore-failure --warmup "$warmup" --runs "$runs" \
        --export-csv "$results/$size-$name.csv" -n floor "$floor" -n tool "$tool $arguments" >&2
    )
    # shellcheck disable=SC2086
    peak_mib "$home" $arguments >"$results/$size-$name.rss"
  done
  echo "$files|$megabytes" >"$results/$size.store"
done

# --- report -------------------------------------------------------------------------------------
IFS='|' read -r files megabytes <"$results/large.store"
IFS='|' read -r small_files small_megabytes <"$results/small.store"
echo
echo "Large store: $files session files, $megabytes MB (3,000 meetings of 50 minutes, indented JSON);" \
  "small store: $small_files files, $small_megabytes MB. Medians of $runs runs after $warmup warm-up runs," \
  "warm cache, $(nproc) cores."
echo
echo "| Command | Tool (ms) | Floor | Floor (ms) | Tool / floor | Target | Peak RSS large (MiB) | Peak RSS small (MiB) | Large / small |"
echo "|---|---:|---|---:|---:|---:|---:|---:|---:|"
for i in "${!commands[@]}"; do
  IFS='|' read -r name floor arguments <<<"${commands[$i]}"
  csv="$results/large-$name.csv"
  floor_ms=$(median_ms "$csv" 1)
  tool_ms=$(median_ms "$csv" 2)
  ratio=$(awk -v t="$tool_ms" -v f="$floor_ms" 'BEGIN { printf "%.2f", t / f }')
  floor_name='`cat`'
  target='2.5'
  case $name in
    search-*) floor_name='`rg -i -F`'; target='3' ;;
    list-json) target='—' ;;
  esac
  rss_large=$(cat "$results/large-$name.rss")
  rss_small=$(cat "$results/small-$name.rss")
  growth=$(awk -v l="$rss_large" -v s="$rss_small" 'BEGIN { printf "%.2f", l / s }')
  echo "| ${labels[$i]} | $tool_ms | $floor_name | $floor_ms | $ratio | ≤ $target | $rss_large | $rss_small | $growth |"
done
list_ms=$(median_ms "$results/large-list.csv" 2)
json_ms=$(median_ms "$results/large-list-json.csv" 2)
budget_ms=$(median_ms "$results/large-search-budget.csv" 2)
full_ms=$(median_ms "$results/large-search-full.csv" 2)
echo
awk -v j="$json_ms" -v l="$list_ms" -v b="$budget_ms" -v f="$full_ms" 'BEGIN {
  printf "`meet list --json` / `meet list`: %.2f (target ≤ 1.2). `meet search budget` / full scan: %.2f (target ≤ 1).\n", j / l, b / f }'
echo "Peak RSS targets: at most 64 MiB on the large store, and at most 1.5 times the small store's."
small_list_ms=$(median_ms "$results/small-list.csv" 2)
small_floor_ms=$(median_ms "$results/small-list.csv" 1)
echo "Small store: \`meet list\` $small_list_ms ms next to a \`cat\` floor of $small_floor_ms ms."

if ((micro)); then
  echo
  "$build/bench/orvaserve-benchmarks" --benchmark_min_time=0.2
fi

if [[ -x scripts/bench-startup.sh ]]; then
  echo
  scripts/bench-startup.sh
fi
