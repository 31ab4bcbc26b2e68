#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Ravlen need, when
# they are missing. Safe to run again.
set -euo pipefail
packages=(g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev
          qt6-base-dev libgl-dev xvfb xdotool xauth imagemagick python3
          librsvg2-bin dpkg-dev file desktop-file-utils appstream
          mosquitto libmosquitto-dev pkg-config lintian passwd util-linux)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
