#!/usr/bin/env bash
# Prints how the local search's time to a target spreads over many seeds, for the
# README beside the table of scripts/search-table.sh (which runs two seeds a map).
#
#   scripts/search-spread.sh [SEEDS]
#
# SEEDS: how many seeds (1 to SEEDS) run on each uniform map of ../shared/tsplib (or
# $RAVLEN_TSPLIB); default 20. Each run is build/bench/tour_quality_bench, stopped
# after a few seconds of wall time; "CPU s" is the processor time of the whole process
# until its tour is within the target of the map's reference tour, "-" when it is not
# within the run.
set -euo pipefail
cd "$(dirname "$0")/.."
SEEDS="${1:-20}"
BENCH=build/bench/tour_quality_bench
TSPLIB="${RAVLEN_TSPLIB:-$(cd .. && pwd)/shared/tsplib}"
[ -x "$BENCH" ] || cmake --build build --target tour_quality_bench >/dev/null

# reference NAME: the last column of the tsplib README's row for NAME.txt.
reference() {
  awk -F'|' -v f="$1.txt" '$2 ~ f { gsub(/[ ,]/, "", $(NF-1)); print $(NF-1) }' "$TSPLIB/README.md"
}

# row NAME TARGET_PERCENT WITHIN_SECONDS RUN_SECONDS: one table row over the seeds.
row() {
  local name=$1 target=$2 within=$3 run_seconds=$4 ref seed times=""
  ref=$(reference "$name")
  for seed in $(seq 1 "$SEEDS"); do
    times+=$("$BENCH" --points "$TSPLIB/$name.txt" --seconds "$run_seconds" --seed "$seed" |
      awk -v r="$ref" -v t="$target" '!d && $3 <= r * (1 + t / 100) { c = $1; d = 1 }
        END { print (d ? c : "-") }')$'\n'
  done
  # "-" sorts after every time: a run that missed its target counts as the slowest.
  echo -n "$times" | awk '{ print ($1 == "-" ? "1e9 -" : $1 " " $1) }' | sort -g |
    awk -v name="$name" -v t="$target" -v w="$within" -v n="$SEEDS" '
      { shown[NR] = $2; if ($2 != "-" && $1 <= w) k++ }
      END {
        printf "| %s | %s%% | %s | %s | %s | %d of %d in %s s |\n", name, t, shown[int((NR + 1) / 2)],
          shown[int(NR * 0.9 + 0.5)], shown[NR], k, n, w
      }'
}

echo "| map | target | CPU s to target: median | 90th percentile | slowest | seeds within |"
echo "|---|---|---|---|---|---|"
row uniform1000 0.25 0.15 1
row uniform5000 0.5 1.5 3
row uniform10000 0.65 2 4
