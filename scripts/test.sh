#!/usr/bin/env bash
# Installs what is missing, builds, runs every test through CTest, then runs
# each fuzz target for a minute (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j2
bash scripts/fuzz.sh --ci
