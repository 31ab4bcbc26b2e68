#!/usr/bin/env bash
# Builds the Debian package, installs it, starts the installed program offscreen from
# its menu entry's command (as an ordinary user when run as root), checks that it comes
# up and registers as it does from the build folder, validates the menu entry and the
# metainfo, and removes the package again.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
app_id=org.ravlen.Ravlen

bash scripts/install-deps.sh
bash scripts/build.sh
rm -f build/ravlen_*.deb
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/ravlen_*.deb)
echo "Package: $deb"
dpkg-deb -f "$deb" Depends

work=$(mktemp -d /tmp/ravlen-package-test.XXXXXX)
pid=""
installed_before=no
dpkg -s ravlen >/dev/null 2>&1 && installed_before=yes
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  if [ "$installed_before" = no ]; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq ravlen >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "package test FAILED: $*" >&2
  [ -f "$work/ravlen.log" ] && sed 's/^/  ravlen: /' "$work/ravlen.log" >&2
  exit 1
}

DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "./$deb" >/dev/null

desktop=/usr/share/applications/$app_id.desktop
metainfo=/usr/share/metainfo/$app_id.metainfo.xml
for f in /usr/bin/ravlen /usr/libexec/ravlen/ravlen /usr/share/ravlen/Sample.BMP "$desktop" \
         "$metainfo" /usr/share/icons/hicolor/scalable/apps/$app_id.svg \
         /usr/share/icons/hicolor/48x48/apps/$app_id.png; do
  [ -e "$f" ] || fail "the package installs no $f"
done
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate $metainfo"

# The menu entry's command, without its field codes (%f, %U, ...).
command=$(sed -n 's/^Exec=//p' "$desktop" | head -n 1 | sed 's/ *%[a-zA-Z]//g')
[ -n "$command" ] || fail "no Exec line in $desktop"
echo "Starting: $command"

# A user's own world: drive folder, home and runtime folder; nothing else of the host's.
drives=$work/drives
mkdir -p "$drives" "$work/home" "$work/run"
chmod 700 "$work/run"
run_as=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody "$work"
  run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
(cd "$work/home" && exec "${run_as[@]}" env -i PATH=/usr/local/bin:/usr/bin:/bin \
   HOME="$work/home" XDG_RUNTIME_DIR="$work/run" RAVLEN_DRIVES="$drives" \
   QT_QPA_PLATFORM=offscreen sh -c "exec $command") >"$work/ravlen.log" 2>&1 &
pid=$!

# The host path of a Windows path on the test's drives (C:\a\b is <drives>/c/a/b).
host() {
  local path=${1//\\//}
  local drive=${path:0:1}
  echo "$drives/${drive,,}${path:2}"
}
# A databank property: the first line whose key matches, blanks trimmed, any case.
query() {
  [ -f "$(host "$1")" ] || return 0
  tr '\r' '\n' <"$(host "$1")" | awk -F= -v key="$2" '
    { k = $1; gsub(/^ +| +$/, "", k) }
    NF > 1 && toupper(k) == toupper(key) {
      v = substr($0, length($1) + 2); gsub(/^ +| +$/, "", v); print v; exit }'
}
# Waits (up to 60 s) until `query databank key` gives `expected`.
expect() {
  local value=""
  for _ in $(seq 600); do
    value=$(query "$1" "$2")
    [ "$value" = "$3" ] && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended before $1 held $2=$3"
    sleep 0.1
  done
  fail "$1 holds $2='$value', not '$3'"
}

expect 'C:\FileLoc' 'Ravlen configuration' 'C:\Ravlen\Ravlencfg'
expect 'C:\Ravlen\Ravlencfg' BMPFile 'C:\Ravlen\Sample.BMP'
status=$(query 'C:\FileLoc' STATUS)
[ -n "$status" ] || fail "no STATUS in the locator"
expect "$status" 'Ravlen running' Yes
expect "$status" 'Ravlen ID' 'ZOR Ravlen GUI program v210'
expect "$status" 'Ravlen path' 'C:\Ravlen\ravlen.EXE'
# The first housekeeping tick registers the interface queue: the event loop runs.
expect 'C:\FileLoc' 'Ravlen interface' 'C:\Ravlen\Ravlen.interface.POF'
cmp -s /usr/share/ravlen/Sample.BMP "$(host 'C:\Ravlen\Sample.BMP')" ||
  fail "the user's folder holds no copy of the sample map"
[ "$(ls /usr/libexec/ravlen)" = ravlen ] || fail "the program wrote into /usr/libexec/ravlen"

echo "package test passed: the installed program came up in C:\\Ravlen of its user's drives"
