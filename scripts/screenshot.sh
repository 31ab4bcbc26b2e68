#!/usr/bin/env bash
# Takes docs/screenshot.png: the program on a virtual X display (Xvfb), with the sample
# map loaded, a few points, the tour drawn and one point selected.
#
# The program runs on a node of its own in a temporary drive folder (its executable and
# Sample.BMP copied to C:\Ravlen), so nothing of the user's drives is touched.
# Needs: xvfb (xvfb-run, xauth), xdotool, imagemagick (import).
set -euo pipefail
cd "$(dirname "$0")/.."

# Client size of the window in the picture.
width=900
height=640

# A control's centre in pixels, from its twips (15 twips a pixel).
centre() { echo $(( ($1 + $3 / 2) / 15 )) $(( ($2 + $4 / 2) / 15 )); }

if [ "${1:-}" = "--inside" ]; then
  "$RAVLEN_DRIVES/c/Ravlen/ravlen" &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true' EXIT
  wid=$(xdotool search --sync --onlyvisible --name "ZOR Ravlen" | head -n 1)
  xdotool windowsize "$wid" "$width" "$height"
  sleep 1
  # Outer size in twips: the client area plus the frame the layout stands in for a
  # missing one (8 x 37 pixels), as without a window manager.
  W=$(( (width + 8) * 15 ))
  H=$(( (height + 37) * 15 ))
  click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
  click $(centre $((W - 1242)) 0 1092 285)          # Load BitMaP
  sleep 2                                            # the search starts after a quiet second
  click $(centre 0 3360 1335 300)                    # the first entry of the point list
  sleep 2                                            # the view glides to the point
  mkdir -p docs
  import -window "$wid" docs/screenshot.png
  exit 0
fi

build=${BUILD_DIR:-build}
if [ ! -x "$build/bin/ravlen" ] || [ ! -f "$build/bin/Sample.BMP" ]; then
  bash scripts/build.sh
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/drives/c/Ravlen" "$work/drives/c/Temp"
cp "$build/bin/ravlen" "$build/bin/Sample.BMP" "$work/drives/c/Ravlen/"
# The point list of the sample map: a round of the town's sights.
printf '%s\r\n' "X700Y268 Market" "X940Y518 Station" "X235Y715 Park" "X330Y330 Bridge" \
  "X1000Y840 School" "X560Y860 Mill" "X120Y430 Church" "X820Y130 Museum" \
  > "$work/drives/c/Ravlen/Sample.BMP.pixlist"
export RAVLEN_DRIVES="$work/drives" ZOR="$work/drives/c/Temp"
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$0" --inside
echo "Wrote docs/screenshot.png"
