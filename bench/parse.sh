#!/usr/bin/env bash
# Engine output parser speed against its Python peer: the captured engine output of
# tests/data/engine-output and tests/data/engine-runs, repeated to BENCH_PARSE_LINES lines (default
# 2,000,000), parsed by bench/parse_baseline.py (Python `re`, the same patterns in the same order)
# and by the console's parser (metrics_bench's parse_lines, the median of five passes) in alternated
# rounds (BENCH_ROUNDS, default 3). Prints lines/s of each and their ratio per round, then the median
# ratio against the goal of 20x. Both rates count processor time, which other work on a loaded
# machine disturbs less than the wall clock. Builds metrics_bench in build/release
# (SKYMETER_BUILD_DIR changes that).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${SKYMETER_BUILD_DIR:-build/release}
wanted_lines=${BENCH_PARSE_LINES:-2000000}
rounds=${BENCH_ROUNDS:-3}
goal=20

command -v python3 >/dev/null || { echo "bench/parse.sh needs python3" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKYMETER_BENCH=ON >"$work/build.log" 2>&1 &&
  cmake --build "$build_dir" -j"${BENCH_BUILD_JOBS:-5}" --target metrics_bench >>"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; exit 1; }

find tests/data/engine-output tests/data/engine-runs -maxdepth 1 -name '*.txt' | LC_ALL=C sort |
  xargs cat >"$work/once.txt"
once=$(wc -l <"$work/once.txt")
copies=$(((wanted_lines + once - 1) / once))
for ((copy = 0; copy < copies; copy++)); do cat "$work/once.txt"; done >"$work/lines.txt"
echo "lines: $((once * copies)) ($copies copies of the $once captured lines)"

for ((round = 1; round <= rounds; round++)); do
  python3 bench/parse_baseline.py "$work/lines.txt" >"$work/python-$round.json"
  # Five passes of a second or more, of which the median counts, match the Python pass in length.
  SKYMETER_PARSE_LINES="$work/lines.txt" "$build_dir/metrics_bench" --benchmark_filter='^parse_lines$' \
    --benchmark_min_time=1 --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"$work/console-$round.json" 2>/dev/null
done

python3 - "$work" "$rounds" "$goal" <<'REPORT'
import json, statistics, sys
work, rounds, goal = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
ratios = []
for round_number in range(1, rounds + 1):
    python = json.load(open(f"{work}/python-{round_number}.json"))
    run = next(entry for entry in json.load(open(f"{work}/console-{round_number}.json"))["benchmarks"]
               if entry.get("aggregate_name") == "median")
    if python["records"] != run["records"] or python["clock_sync_records"] != run["clock_sync_records"]:
        sys.exit(f"the two parsers disagree: Python {python['records']} records "
                 f"({python['clock_sync_records']} clock-sync), console {run['records']:.0f} "
                 f"({run['clock_sync_records']:.0f})")
    ratio = run["items_per_second"] / python["lines_per_second"]
    ratios.append(ratio)
    print(f"round {round_number}: Python re {python['lines_per_second'] / 1e6:.3f} M lines/s, "
          f"console {run['items_per_second'] / 1e6:.3f} M lines/s, ratio {ratio:.1f}x "
          f"({python['records']} records)")
median = statistics.median(ratios)
print(f"median ratio {median:.1f}x against the goal of {goal:.0f}x: {'met' if median >= goal else 'NOT met'}")
REPORT
