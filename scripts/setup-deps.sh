#!/usr/bin/env bash
# Installs the Debian packages qvpsuctl needs to build, test and run, if any
# are missing; the package manager is not touched when all are there.
# Needs root (or sudo).
#   bash scripts/setup-deps.sh          build, run and the normal test suite
#   bash scripts/setup-deps.sh --all    also the sanitizer and fuzzing tools
set -euo pipefail

# Real package names only: a name that another package merely provides never
# shows as installed, and would send every run to apt-get.
packages=(
  build-essential cmake ninja-build pkg-config git ccache
  qt6-base-dev qt6-charts-dev libgl1-mesa-dev
  # the monitoring endpoint's HTTP server (its CMake files need the WebSockets
  # ones, which the package does not pull in); Prometheus and promtool for its tests
  qt6-httpserver-dev qt6-websockets-dev prometheus
  libsimpleini-dev libgtest-dev
  xvfb xauth x11-utils imagemagick openbox xdotool
  desktop-file-utils appstream dpkg-dev
  locales iproute2 procps
  # a private session bus for the desktop notices' tests (Qt D-Bus itself
  # comes with qt6-base-dev)
  dbus-daemon
  python3 python3-pyvisa python3-pyvisa-py
)
if [ "${1:-}" = "--all" ]; then
  # clang with libFuzzer and the sanitizer runtimes; llvm symbolizes their reports
  packages+=(clang libclang-rt-14-dev llvm)
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
  for p in "${missing[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" \
      || echo "setup-deps.sh: $p is still not installed (not a real package name?)" >&2
  done
fi

# A comma-decimal locale, so the tests can show numbers keep their point.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  if [ -f /etc/locale.gen ]; then
    "${sudo_cmd[@]}" sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | "${sudo_cmd[@]}" tee -a /etc/locale.gen >/dev/null
    "${sudo_cmd[@]}" locale-gen >/dev/null || true
  fi
fi
