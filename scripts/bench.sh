#!/usr/bin/env bash
# Measures ov-serve next to the I/O floor on generated stores, warm cache.
#
#   scripts/bench.sh                  build, generate, check outputs, time everything
#   scripts/bench.sh --check          build, generate and check outputs only
#   scripts/bench.sh --micro          also run the micro-benchmarks (orvaserve-benchmarks)
#   scripts/bench.sh --save-expected  record the small store's outputs as the reference
#   scripts/bench.sh --huge           also a store of 30,000 meetings (about 5 GB): peak RSS and
#                                     time per meeting against the small and large stores
#   scripts/bench.sh --baseline REV   also times the tool built from revision REV (for example
#                                     HEAD~1) next to this one on the large store, in one run
#   scripts/bench.sh --live           only the MCP server on stores that live (a recording written
#                                     beside 30,000 meetings, a linked session file, three servers
#                                     of 10,000 meetings under a watch limit of 8,192), beside the CLI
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
# tool/floor and peak RSS, ready for the README, and with the memory a pass keeps per meeting:
# peak RSS of status and meet list on 3,000 and 30,000 meetings of 3 minutes (stores written
# beside the others, about 50 and 500 MB). A query of 1,000 letters over a store of long runs of
# that letter is timed beside its floor too. The MCP server is timed on the large store, and a
# subscriber of 1,024 meetings on the 30,000-meeting one (its acknowledgement, and how long a
# cheap request waits behind a look at the store for it).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=bench
micro=0
huge=0
baseline=
while (($#)); do
  case "$1" in
    --check) mode=check ;;
    --micro) micro=1 ;;
    --save-expected) mode=save ;;
    --huge) huge=1 ;;
    --live) mode=live ;;
    --baseline) shift; baseline=${1:?--baseline needs a revision} ;;
    *) echo "usage: scripts/bench.sh [--check] [--micro] [--save-expected] [--huge] [--baseline REV] [--live]" >&2; exit 2 ;;
  esac
  shift
done

build=$(realpath -m "${OV_SERVE_BENCH_BUILD:-build/bench}")
runs=${OV_SERVE_BENCH_RUNS:-10}
warmup=${OV_SERVE_BENCH_WARMUP:-3}
absent=zyzzogeton  # occurs in no generated file, so a search for it reads everything

# --- what the benchmark needs -------------------------------------------------------------------
scripts/install-deps.sh hyperfine ripgrep time

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOV_SERVE_TESTS=OFF -DOV_SERVE_BENCHMARKS=ON >/dev/null
targets=(ov-serve ov-serve-bench-store)
# The MCP server and its driver, when this tree has them.
mcp=0
grep -q 'add_executable(ov-serve-mcp ' CMakeLists.txt && mcp=1 && targets+=(ov-serve-mcp ov-serve-mcp-bench)
[[ $mode == live ]] && targets+=(ov-serve-live-bench)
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
  stamp="$(cat tests/support/StoreModel.h tests/support/StoreModel.cpp bench/StoreGenerator.cpp | sha256sum | cut -c1-16) $*"
  if [[ -f "$home.stamp" && "$(cat "$home.stamp")" == "$stamp" ]]; then return; fi
  echo "Writing the $name store ($*)..." >&2
  rm -rf "$home" "$home.stamp"
  mkdir -p "$stores"
  "$build/bench/ov-serve-bench-store" "$home" "$@" >&2
  echo "$stamp" >"$home.stamp"
}

# --- the MCP server on stores that live ----------------------------------------------------------
# A recording writing its audio beside one of 30,000 meetings, the newest session file a link, and
# three servers of a 10,000-meeting store sharing a watch limit of 8,192 (set in a user namespace
# of the benchmark's own, as a machine with that limit has it) with another program; each beside
# the CLI's `meet list` on the same store.
if [[ $mode == live ]]; then
  store short-10000 --meetings 10000 --minutes 3 --format indented --seed 23
  store short-30000 --meetings 30000 --minutes 3 --format indented --seed 17
  live="$build/live"
  mkdir -p "$live"
  for size in 10000 30000; do
    (
      export HOME="$stores/short-$size" TZ=UTC
      hyperfine --style basic --warmup "$warmup" --runs "$runs" --export-csv "$live/cli-$size.csv" -n list "$tool meet list" >&2
    )
  done
  cli() { awk -F, 'NR == 2 { printf "%.1f", $4 * 1000 }' "$live/cli-$1.csv"; }
  value() { awk -v k="$2" '$1 == k { print $2 }' "$live/$1.txt"; }
  on() { local home=$1; shift; env -i HOME="$home" TZ=UTC PATH=/usr/bin:/bin "$build/bench/ov-serve-live-bench" "$build/ov-serve-mcp" "$@"; }
  on "$stores/short-30000" recording --calls 200 --seconds 10 >"$live/recording.txt"
  on "$stores/short-30000" linked --calls 200 >"$live/linked.txt"
  unshare --user --map-root-user sh -c 'echo 8192 >/proc/sys/user/max_inotify_watches && exec "$@"' sh \
    env -i HOME="$stores/short-10000" TZ=UTC PATH=/usr/bin:/bin "$build/bench/ov-serve-live-bench" "$build/ov-serve-mcp" \
    share --servers 3 --calls 100 >"$live/share.txt"
  echo
  echo "MCP server on stores that live (medians; the CLI's \`meet list\` in the same run):"
  echo
  echo "| Measure | Server | Beside | Ratio | Target |"
  echo "|---|---:|---:|---:|---:|"
  row() {  # label, server value, what it is beside (label), beside value, target
    awk -v a="$1" -v s="$2" -v b="$3" -v t="$4" -v g="$5" 'BEGIN { printf "| %s | %s | %s: %s | %.4f | %s |\n", a, s, b, t, s / t, g }'
  }
  row "repeated \`list_meetings\`, 30,000 meetings, audio appended every 20 ms (ms)" "$(value recording recording-list)" \
    "\`meet list\`" "$(cli 30000)" "≤ 0.01"
  row "repeated \`list_meetings\`, 30,000 meetings, the newest session file a link (ms)" "$(value linked linked-list)" \
    "\`meet list\`" "$(cli 30000)" "≤ 0.05"
  for k in 1 2 3; do
    row "server $k of 3, repeated \`list_meetings\`, 10,000 meetings, limit 8,192 (ms)" "$(value share "share-list-$k")" \
      "stat of the $(value share unwatched-folders) session files past its share" "$(value share stat-unwatched)" "≤ 1.5"
  done
  echo
  echo "An idle subscriptions/listen on the 30,000-meeting store while the audio is written: $(value recording idle-listen-cpu)% of a CPU" \
    "(target ≤ 3). With three servers holding their share of 8,192 watches, another program could add" \
    "$(value share other-program-watches) of 1,000 (target 1,000)."
  exit 0
fi

store small --meetings 200 --minutes 5-90 --format mixed --seed 7
store large --meetings 3000 --minutes 50 --format indented --seed 11
((huge)) && store huge --meetings 30000 --minutes 50 --format indented --seed 13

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
  "list-json-all|$cat_floor|meet list --json --limit 3000"
  "status|$cat_floor|status"
  "show-latest|$cat_floor|meet show latest"
  "search-budget|$(rg_floor budget)|meet search budget"
  "search-full|$(rg_floor $absent)|meet search --limit 100000 $absent"
)
labels=(
  "\`meet list\`" "\`meet list --json\`" "\`meet list --json --limit 3000\`" "\`status\`" "\`meet show latest\`" "\`meet search budget\`"
  "\`meet search --limit 100000 $absent\` (full scan)"
)

median_ms() {  # the median of a hyperfine CSV row, in milliseconds
  awk -F, -v row="$2" 'NR == row + 1 { printf "%.1f", $4 * 1000 }' "$1"
}

peak_mib() {  # peak RSS of one run, MiB; a command that exits 1 (no current summary) counts too
  local home=$1; shift
  { env -i HOME="$home" TZ=UTC PATH=/usr/bin:/bin /usr/bin/time -v "$tool" "$@" 2>&1 >/dev/null || true; } |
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
    list-json | list-json-all) target='—' ;;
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

# --- a long query over long runs of its letter ---------------------------------------------------
# A query of one letter said 1,000 times, over 200 meetings whose turns say that letter in runs
# of 999 (and once in each meeting 1,000 times): every byte may start a match. A search that
# compared at each place would take the store's size times the query's.
store runs --meetings 200 --minutes 3 --format indented --seed 19 --runs 999
long_query=$(printf 'a%.0s' $(seq 1000))
(
  cd "$stores/runs/.local/share/Orvane/Meetings"
  export HOME="$stores/runs" TZ=UTC
  unset XDG_DATA_HOME XDG_CONFIG_HOME
  hyperfine --style basic --ignore-failure --warmup "$warmup" --runs "$runs" --export-csv "$results/runs.csv" \
    -n floor "rg -i -F -- $long_query */session.json >/dev/null" -n tool "$tool meet search --limit 100000 $long_query" >&2
)
echo
awk -v t="$(median_ms "$results/runs.csv" 2)" -v f="$(median_ms "$results/runs.csv" 1)" 'BEGIN {
  printf "A query of 1,000 letters over runs of 999 of that letter (200 meetings): %s ms next to a `rg -i -F` floor of %s ms, %.2f (target ≤ 3).\n", t, f, t / f }'

# --- memory per meeting ---------------------------------------------------------------------------
# What a pass keeps for each folder it lists, apart from what any run holds: the growth of peak
# RSS from 3,000 to 30,000 meetings of 3 minutes, whose small files leave the folders' share in
# view. Medians of five runs.
store short-3000 --meetings 3000 --minutes 3 --format indented --seed 17
store short-30000 --meetings 30000 --minutes 3 --format indented --seed 17
peak_kib() {  # the median peak RSS of five runs, KiB
  local home=$1; shift
  for _ in 1 2 3 4 5; do
    { env -i HOME="$home" TZ=UTC PATH=/usr/bin:/bin /usr/bin/time -f %M "$tool" "$@" 2>&1 >/dev/null || true; } | tail -n 1
  done | sort -n | sed -n 3p
}
echo
echo "Memory per meeting: peak RSS on 3,000 and 30,000 meetings of 3 minutes, medians of five runs."
echo
echo "| Command | 3,000 (KiB) | 30,000 (KiB) | Bytes a meeting | Target |"
echo "|---|---:|---:|---:|---:|"
for arguments in "status" "meet list"; do
  # shellcheck disable=SC2086
  few=$(peak_kib "$stores/short-3000" $arguments)
  # shellcheck disable=SC2086
  many=$(peak_kib "$stores/short-30000" $arguments)
  awk -v n="\`$arguments\`" -v f="$few" -v m="$many" \
    'BEGIN { printf "| %s | %s | %s | %.0f | ≤ 48 |\n", n, f, m, (m - f) * 1024 / 27000 }'
done

# --- the MCP server on the large store -------------------------------------------------------------
if ((mcp)); then
  mcp_results="$results/mcp.txt"
  env -i HOME="$stores/large" TZ=UTC PATH=/usr/bin:/bin "$build/bench/ov-serve-mcp-bench" "$build/ov-serve-mcp" \
    --starts "$runs" --repeats 20 --calls 1000 >"$mcp_results"
  mcp_value() { awk -v k="$1" '$1 == k { print $2 }' "$mcp_results"; }
  echo
  echo "MCP server on the large store: a warm server (started and initialised; \"stateless\" rows are requests that carry" \
    "the 2026-07-28 revision in _meta, sent to the same process; \"repeated\" calls find no change to the store, which" \
    "the server hears through its watch), medians; the CLI's medians from the table above."
  echo
  echo "| Call | Server (ms) | CLI command | CLI (ms) | Server / CLI | Target |"
  echo "|---|---:|---|---:|---:|---:|"
  mcp_row() {  # label, measure, CLI label, CLI result name, target
    local server cli
    server=$(mcp_value "$2")
    cli=$(median_ms "$results/large-$4.csv" 2)
    awk -v a="$1" -v s="$server" -v c="$3" -v t="$cli" -v g="$5" 'BEGIN { printf "| %s | %s | %s | %s | %.3f | ≤ %s |\n", a, s, c, t, s / t, g }'
  }
  mcp_row "first \`list_meetings\`" first-list "\`meet list\`" list 1.2
  mcp_row "repeated \`list_meetings\`" repeat-list "\`meet list\`" list 0.01
  mcp_row "repeated \`meeting_access_status\`" repeat-status "\`status\`" status 0.01
  mcp_row "repeated \`show_meeting latest\`" repeat-show "\`meet show latest\`" show-latest 0.01
  mcp_row "\`search_meetings budget\`" search "\`meet search budget\`" search-budget 1.2
  mcp_row "repeated \`resources/list\` (every page)" repeat-resource-list "\`meet list --json --limit 3000\`" list-json-all 0.02
  mcp_row "repeated \`resources/read\` latest" repeat-resource-read "\`meet show latest\`" show-latest 0.1
  mcp_row "stateless repeated \`list_meetings\`" modern-repeat-list "\`meet list\`" list 0.01
  mcp_row "stateless repeated \`meeting_access_status\`" modern-repeat-status "\`status\`" status 0.01
  mcp_row "stateless repeated \`show_meeting latest\`" modern-repeat-show "\`meet show latest\`" show-latest 0.01
  mcp_row "stateless repeated \`resources/list\` (every page)" modern-resource-list "\`meet list --json --limit 3000\`" list-json-all 0.02
  mcp_row "stateless repeated \`resources/read\` latest" modern-resource-read "\`meet show latest\`" show-latest 0.1
  echo
  echo "Server memory over 1,000 mixed calls in both eras: RSS $(mcp_value rss-at-100) MiB after 100 calls," \
    "$(mcp_value rss-at-end) MiB after 1,000, peak $(mcp_value peak-rss) MiB (targets: peak ≤ 64, growth ≤ 2)."
  echo
  echo "The same server over HTTP (\`--http\`, one keep-alive connection, a handshake session), each call timed in turn" \
    "over HTTP and over stdio in the same run, medians:"
  echo
  echo "| Call | HTTP (ms) | stdio (ms) | HTTP / stdio | Target (ms) |"
  echo "|---|---:|---:|---:|---:|"
  http_row() {  # label, measure
    awk -v a="$1" -v h="$(mcp_value "http-$2")" -v s="$(mcp_value "stdio-$2")" \
      'BEGIN { printf "| %s | %s | %s | %.2f | ≤ %.3f (3 × stdio + 0.2) |\n", a, h, s, h / s, 3 * s + 0.2 }'
  }
  http_row "repeated \`meeting_access_status\`" repeat-status
  http_row "repeated \`list_meetings\`" repeat-list
  http_row "repeated \`show_meeting latest\`" repeat-show
  echo
  echo "Memory of one shared HTTP server serving 8 clients (20 mixed calls each): peak $(mcp_value http-shared-peak-rss) MiB;" \
    "8 stdio servers making the same calls: $(mcp_value stdio-eight-peak-rss) MiB (their peaks added)."

  # A subscriber of 1,024 meetings on 30,000: each look at the store for it resolves every URI.
  listen_results="$results/mcp-listen.txt"
  env -i HOME="$stores/short-30000" TZ=UTC PATH=/usr/bin:/bin "$build/bench/ov-serve-mcp-bench" "$build/ov-serve-mcp" \
    --listen 1024 >"$listen_results"
  listen_value() { awk -v k="$1" '$1 == k { print $2 }' "$listen_results"; }
  echo
  echo "A subscriptions/listen of $(listen_value listen-uris) meetings on 30,000: acknowledged after $(listen_value listen-ack) ms" \
    "(target ≤ 250); the longest a cheap request waits behind a look at the store: $(listen_value listen-wait-preferences) ms" \
    "when the preferences were written again, $(listen_value listen-wait-folder) ms when a folder came and went (target ≤ 50)."
fi

# --- memory and time per meeting on the 30,000-meeting store -----------------------------------------
# name | tool arguments
scaling=(
  "list|meet list"
  "list-json|meet list --json"
  "status|status"
  "show-latest|meet show latest"
  "summary-latest|meet summary latest"
  "search-budget|meet search budget"
)
if ((huge)); then
  for size in small large huge; do
    for entry in "${scaling[@]}"; do
      IFS='|' read -r name arguments <<<"$entry"
      # shellcheck disable=SC2086
      peak_mib "$stores/$size" $arguments >"$results/scaling-$size-$name.rss"
      if [[ $size != small ]]; then
        (
          export HOME="$stores/$size" TZ=UTC
          unset XDG_DATA_HOME XDG_CONFIG_HOME
          # A store this size is read from memory only when it fits there; the runs say which.
          hyperfine --style basic --ignore-failure --warmup 1 --runs "$([[ $size == huge ]] && echo 3 || echo "$runs")" \
            --export-csv "$results/scaling-$size-$name.csv" -n tool "$tool $arguments" >&2
        )
      fi
    done
  done
  echo
  echo "Huge store: $(find "$stores/huge/.local/share/Orvane/Meetings" -mindepth 1 -maxdepth 1 -type d | wc -l) folders; peak RSS and medians:"
  echo
  echo "| Command | RSS 200 (MiB) | RSS 3,000 | RSS 30,000 | 30,000 / 200 | Time 3,000 (ms) | Time 30,000 (ms) | 30,000 / 3,000 |"
  echo "|---|---:|---:|---:|---:|---:|---:|---:|"
  for entry in "${scaling[@]}"; do
    IFS='|' read -r name arguments <<<"$entry"
    small_rss=$(cat "$results/scaling-small-$name.rss")
    large_rss=$(cat "$results/scaling-large-$name.rss")
    huge_rss=$(cat "$results/scaling-huge-$name.rss")
    large_ms=$(median_ms "$results/scaling-large-$name.csv" 1)
    huge_ms=$(median_ms "$results/scaling-huge-$name.csv" 1)
    awk -v n="\`$arguments\`" -v s="$small_rss" -v l="$large_rss" -v h="$huge_rss" -v lt="$large_ms" -v ht="$huge_ms" \
      'BEGIN { printf "| %s | %s | %s | %s | %.2f | %s | %s | %.2f |\n", n, s, l, h, h / s, lt, ht, ht / lt }'
  done
  echo
  echo "Targets: peak RSS on 30,000 meetings at most 1.25 times 200 meetings; time at most 11 times 3,000 meetings."
fi

# --- against an earlier revision on the large store ----------------------------------------------
if [[ -n $baseline ]]; then
  revision=$(git rev-parse --short "$baseline")
  source_dir="$build/baseline-$revision/source"
  if [[ ! -x "$build/baseline-$revision/ov-serve" ]]; then
    echo "Building ov-serve at $revision..." >&2
    rm -rf "$build/baseline-$revision"
    mkdir -p "$source_dir"
    git archive "$revision" | tar -x -C "$source_dir"
    cmake -S "$source_dir" -B "$build/baseline-$revision/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DOV_SERVE_TESTS=OFF -DOV_SERVE_BENCHMARKS=OFF >/dev/null
    cmake --build "$build/baseline-$revision/build" --target ov-serve >&2
    cp "$build/baseline-$revision/build/ov-serve" "$build/baseline-$revision/ov-serve"
  fi
  echo
  echo "Against $revision on the large store (medians of $runs runs, both in the same hyperfine run):"
  echo
  echo "| Command | $revision (ms) | now (ms) | now / $revision |"
  echo "|---|---:|---:|---:|"
  for entry in "${scaling[@]}"; do
    IFS='|' read -r name arguments <<<"$entry"
    (
      export HOME="$stores/large" TZ=UTC
      unset XDG_DATA_HOME XDG_CONFIG_HOME
      hyperfine --style basic --ignore-failure --warmup "$warmup" --runs "$runs" \
        --export-csv "$results/baseline-$name.csv" \
        -n before "$build/baseline-$revision/ov-serve $arguments" -n now "$tool $arguments" >&2
    )
    before_ms=$(median_ms "$results/baseline-$name.csv" 1)
    now_ms=$(median_ms "$results/baseline-$name.csv" 2)
    awk -v n="\`$arguments\`" -v b="$before_ms" -v t="$now_ms" 'BEGIN { printf "| %s | %s | %s | %.2f |\n", n, b, t, t / b }'
  done
fi

if ((micro)); then
  echo
  "$build/bench/orvaserve-benchmarks" --benchmark_min_time=0.2
fi

if [[ -x scripts/bench-startup.sh ]]; then
  echo
  scripts/bench-startup.sh
fi
