#!/usr/bin/env bash
# Builds the Debian packages ravlen and ravlen-relay (one cpack run), checks them with
# lintian (any error or warning fails), installs both, starts the installed program
# offscreen from its menu entry's command (as an ordinary user when run as root),
# checks that it comes up and registers as it does from the build folder, runs
# `ravlen-relay --help`, validates the menu entry and the metainfo, and removes both
# packages again.
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
app_id=org.ravlen.Ravlen

bash scripts/install-deps.sh
# Only what the packages hold: the program, the relay, the sample map and the documents.
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target ravlen ravlen-relay sample_map package_docs
rm -f build/ravlen_*.deb build/ravlen-relay_*.deb
(cd build && cpack -G DEB >/dev/null)
deb=$(ls build/ravlen_*.deb)
relay_deb=$(ls build/ravlen-relay_*.deb)
for d in "$deb" "$relay_deb"; do
  echo "Package: $d"
  echo "  Depends: $(dpkg-deb -f "$d" Depends)"
done

work=$(mktemp -d /tmp/ravlen-package-test.XXXXXX)
pid=""
installed_before=()
for p in ravlen ravlen-relay; do
  dpkg -s "$p" >/dev/null 2>&1 && installed_before+=("$p")
done
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  local remove=()
  for p in ravlen ravlen-relay; do
    [[ " ${installed_before[*]} " == *" $p "* ]] || remove+=("$p")
  done
  if ((${#remove[@]})); then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get remove -y -qq "${remove[@]}" >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "package test FAILED: $*" >&2
  [ -f "$work/ravlen.log" ] && sed 's/^/  ravlen: /' "$work/ravlen.log" >&2
  exit 1
}

# Only the relay needs libmosquitto.
dpkg-deb -f "$deb" Depends | grep -q libmosquitto && fail "ravlen depends on libmosquitto"
dpkg-deb -f "$relay_deb" Depends | grep -q libmosquitto1 || fail "ravlen-relay needs libmosquitto1"

echo "lintian:"
lintian --fail-on error,warning --info "$deb" "$relay_deb" || fail "lintian found errors or warnings"

DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "./$deb" "./$relay_deb" >/dev/null

desktop=/usr/share/applications/$app_id.desktop
metainfo=/usr/share/metainfo/$app_id.metainfo.xml
for f in /usr/bin/ravlen /usr/libexec/ravlen/ravlen /usr/share/ravlen/Sample.BMP "$desktop" \
         "$metainfo" /usr/share/icons/hicolor/scalable/apps/$app_id.svg \
         /usr/share/icons/hicolor/48x48/apps/$app_id.png /usr/bin/ravlen-relay \
         /usr/share/man/man1/ravlen.1.gz /usr/share/man/man1/ravlen-relay.1.gz \
         /usr/share/doc/ravlen/copyright /usr/share/doc/ravlen/changelog.Debian.gz \
         /usr/share/doc/ravlen-relay/copyright /usr/share/doc/ravlen-relay/changelog.Debian.gz \
         /usr/lib/systemd/user/ravlen-relay.service /usr/lib/systemd/system/ravlen-relay@.service; do
  [ -e "$f" ] || fail "the package installs no $f"
done
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
# The relay's units as installed, their manual page included (no systemd needs to run).
grep -qx 'ExecStart=/usr/bin/ravlen-relay' /usr/lib/systemd/user/ravlen-relay.service ||
  fail "the user unit does not start /usr/bin/ravlen-relay"
if command -v systemd-analyze >/dev/null; then
  cp /usr/lib/systemd/system/ravlen-relay@.service "$work/ravlen-relay@root.service"
  for unit in /usr/lib/systemd/user/ravlen-relay.service "$work/ravlen-relay@root.service"; do
    problems=$(systemd-analyze verify "$unit" 2>&1 | grep -i ravlen || true)
    [ -z "$problems" ] || fail "systemd-analyze verify $unit: $problems"
  done
fi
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

/usr/bin/ravlen-relay --help >"$work/relay-help.txt" 2>&1 || fail "ravlen-relay --help failed"
grep -q '^Usage: ravlen-relay' "$work/relay-help.txt" || fail "ravlen-relay --help printed no usage"

echo "package test passed: the installed program came up in C:\\Ravlen of its user's drives"
echo "and the installed ravlen-relay answered --help"
