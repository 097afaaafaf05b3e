#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
#   bash scripts/test.sh          the normal suite
#   bash scripts/test.sh --all    then the same suite again in a sanitized build
#                                 (scripts/sanitize.sh) and each fuzz target for
#                                 a minute (scripts/fuzz.sh --ci), as CI does
set -euo pipefail
cd "$(dirname "$0")/.."
all=
case "${1:-}" in
  "") ;;
  --all) all=1 ;;
  *) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 2 ;;
esac
bash scripts/setup-deps.sh ${all:+--all}
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j2
if [ -n "$all" ]; then
  bash scripts/sanitize.sh
  bash scripts/fuzz.sh --ci
fi
