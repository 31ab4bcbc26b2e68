#!/usr/bin/env bash
# Times the local search on the bench's clustered maps by processor time, and compares
# builds against one reference: the shortest tour that any of the compared runs found.
#
#   scripts/search-clustered.sh run DIR CPU_SECONDS "MAP_SEEDS" "SEARCH_SEEDS" [POINTS]
#     Makes the clustered map of POINTS points (default 2000) for each map seed and runs
#     $BENCH (default build/bench/tour_quality_bench) on it once a search seed, each run
#     stopped after CPU_SECONDS of processor time of the process; writes each run's log
#     and tour to DIR.
#   scripts/search-clustered.sh table DIR...
#     One row a run: processor seconds until the tour is within 1%, 0.5% and 0.25% of
#     the reference ("-": never), the longest stall above 1% (processor seconds between
#     two improvements of a tour still above 1%, or from the last to the end of the run),
#     and the final excess. The reference of a map is the shortest
#     tour measured over all runs of that map in all DIRs. Every tour is measured here
#     from the map file and checked to visit every point once.
set -euo pipefail
cd "$(dirname "$0")/.."
BENCH="${BENCH:-build/bench/tour_quality_bench}"

source scripts/search-measure.sh

if [ "${1:-}" = run ]; then
  dir=$2 cpu=$3 maps=$4 seeds=$5 points=${6:-2000}
  mkdir -p "$dir"
  for m in $maps; do
    map="$dir/map_c${points}_$m.txt"
    [ -f "$map" ] || "$BENCH" --clustered "$points" "$m" "$map"
    for s in $seeds; do
      name="$dir/c${points}_$m.$s"
      "$BENCH" --points "$map" --seconds 600 --cpu-seconds "$cpu" --seed "$s" \
        --tour-out "$name.tour" >"$name.log"
      measure "$map" "$name.tour" >"$name.length"
      echo "$cpu" >"$name.cpu"
      echo "c${points}_$m seed $s: $(cat "$name.length") (load $(cut -d' ' -f1 /proc/loadavg))"
    done
  done
  exit 0
fi

if [ "${1:-}" = table ]; then
  shift
  echo "| run | map | seed | CPU s to 1% | to 0.5% | to 0.25% | longest stall above 1% | final |"
  echo "|---|---|---|---|---|---|---|---|"
  for map in $(for dir in "$@"; do ls "$dir"; done | grep -o '^c[0-9]*_[0-9]*\.[0-9]*\.length' |
               sed 's/\..*//' | sort -u); do
    ref=$(for dir in "$@"; do cat "$dir/$map".*.length 2>/dev/null || true; done | grep -v FAIL | sort -g | head -1)
    for dir in "$@"; do
      for f in "$dir/$map".*.length; do
        [ -f "$f" ] || continue
        seed=${f%.length}; seed=${seed##*.}
        [ "$(cat "$f")" = FAIL ] && { echo "| $dir | $map | $seed | tour is not a permutation |"; continue; }
        end=$(cat "$dir/$map.$seed.cpu" 2>/dev/null || echo 0)
        awk -v r="$ref" -v d="$dir" -v m="$map" -v s="$seed" -v final="$(cat "$f")" -v end="$end" '
          { t = $1; e = ($3 / r - 1) * 100
            if (NR > 1 && prev_e > 1 && t - prev_t > longest) longest = t - prev_t
            for (k = 1; k <= 3; k++) if (!(k in hit) && e <= target[k]) hit[k] = t
            prev_t = t; prev_e = e }
          BEGIN { target[1] = 1; target[2] = 0.5; target[3] = 0.25 }
          END {
            if (prev_e > 1 && end - prev_t > longest) longest = end - prev_t
            printf "| %s | %s | %s |", d, m, s
            for (k = 1; k <= 3; k++) printf (k in hit) ? " %.2f |" : " - |", hit[k]
            printf " %.2f | %+.3f%% |\n", longest, (final / r - 1) * 100 }' "$dir/$map.$seed.log"
      done
    done
  done
  exit 0
fi
sed -n '2,16p' "$0" >&2
exit 2
