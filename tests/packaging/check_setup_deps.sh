#!/usr/bin/env bash
# With everything installed (the suite runs after the README's commands set the
# machine up), scripts/setup-deps.sh must not call the package manager: on a
# machine without a network connection it would fail or stall there. A stand-in
# apt-get and sudo first in PATH record any call and fail.
set -euo pipefail
source_dir=$1
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
for tool in apt-get apt sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 1\n' "$tool" "$fake" >"$fake/$tool"
  chmod +x "$fake/$tool"
done
status=0
PATH="$fake:$PATH" bash "$source_dir/scripts/setup-deps.sh" >"$fake/out" 2>&1 || status=$?
if [ -s "$fake/calls" ] || [ "$status" -ne 0 ]; then
  echo "setup-deps.sh reached for the package manager with everything installed (exit $status):"
  cat "$fake/calls" "$fake/out" 2>/dev/null
  exit 1
fi
echo "setup-deps.sh left the package manager alone"
