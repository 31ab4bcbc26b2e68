#!/usr/bin/env bash
# Prints the README's table of the local search ("Tour search modes") from fresh runs of
# build/bench/tour_quality_bench, so that the table is never older than the code.
#
#   scripts/search-table.sh [SECONDS] [SEEDS]
#
# SECONDS: wall seconds per run (default 60; the public maps, solved within a second,
# run 5); SEEDS: the seeds run per map (default "1 2 3"). Maps: the public and uniform maps of ../shared/tsplib (or $RAVLEN_TSPLIB)
# against their reference tours; a clustered map of 2,000 points made by the bench,
# against the best tour of all its runs; the uniform 1,000 map with copies added until
# 30% of its points are copies, against the uniform map's reference. Each run's tour is
# written with --tour-out and measured here from the map file (not taken from the
# bench), and checked to visit every point once.
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_RUN="${1:-60}"
SEEDS="${2:-1 2 3}"
BENCH=build/bench/tour_quality_bench
TSPLIB="${RAVLEN_TSPLIB:-$(cd .. && pwd)/shared/tsplib}"
[ -x "$BENCH" ] || cmake --build build --target tour_quality_bench >/dev/null
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# reference NAME: the last column of the tsplib README's row for NAME.txt.
reference() {
  awk -F'|' -v f="$1.txt" '$2 ~ f { gsub(/[ ,]/, "", $(NF-1)); print $(NF-1) }' "$TSPLIB/README.md"
}

source scripts/search-measure.sh

# run NAME MAP TARGET: one line per seed: "final cpu_to_target length_at_1s".
run() {
  local name=$1 map=$2 target=$3 seed
  for seed in $SEEDS; do
    "$BENCH" --points "$map" --seconds "$RUN_SECONDS" --seed "$seed" \
      --tour-out "$WORK/$name.$seed.tour" >"$WORK/$name.$seed.log"
    echo "$(measure "$map" "$WORK/$name.$seed.tour") $seed"
  done
}

# row LABEL NAME MAP REFERENCE TARGET_PERCENT: one table row over the seeds.
row() {
  local label=$1 name=$2 map=$3 ref=$4 target=$5
  local finals
  finals=$(run "$name" "$map" "$target")
  if [ -z "$ref" ]; then ref=$(echo "$finals" | awk '{ print $1 }' | sort -g | head -1); fi
  local cells="" at1="" tt=""
  while read -r final seed; do
    [ "$final" = FAIL ] && { echo "| $label | seed $seed: tour is not a permutation |"; return; }
    cells+=$(awk -v f="$final" -v r="$ref" 'BEGIN { printf "%+.3f%% ", (f / r - 1) * 100 }')
    at1+=$(awk -v r="$ref" '$2 <= 1 { l = $3 } END { if (l) printf "%+.2f%% ", (l / r - 1) * 100; else printf "none " }' \
      "$WORK/$name.$seed.log")
    tt+=$(awk -v r="$ref" -v t="$target" '!d && $3 <= r * (1 + t / 100) { printf "%.2f ", $1; d = 1 }
      END { if (!d) printf "- " }' "$WORK/$name.$seed.log")
  done <<<"$finals"
  echo "| $label | $ref | $at1| $cells| ${target}%: $tt|"
}

echo "| map | reference | after 1 s (wall) | at the end (wall) | CPU s to target |"
echo "|---|---|---|---|---|"
RUN_SECONDS=5
for name in berlin52 eil51 st70 kroA100; do
  [ -f "$TSPLIB/$name.txt" ] && row "$name" "$name" "$TSPLIB/$name.txt" "$(reference "$name")" 0.0001
done
RUN_SECONDS=$SECONDS_PER_RUN
for map_and_target in "uniform1000 0.25" "uniform5000 0.5" "uniform10000 0.65"; do
  set -- $map_and_target
  [ -f "$TSPLIB/$1.txt" ] && row "$1" "$1" "$TSPLIB/$1.txt" "$(reference "$1")" "$2"
done
"$BENCH" --clustered 2000 1 "$WORK/clustered2000.txt"
row "clustered 2,000 (best of the runs)" clustered2000 "$WORK/clustered2000.txt" "" 0.5
if [ -f "$TSPLIB/uniform1000.txt" ]; then
  "$BENCH" --duplicates "$TSPLIB/uniform1000.txt" 0.3 1 "$WORK/dup1000.txt"
  row "uniform1000 + 30% copies" dup1000 "$WORK/dup1000.txt" "$(reference uniform1000)" 0.25
fi
