#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest; then
# the same suite again in a sanitized build (scripts/sanitize.sh), then each
# fuzz target for a minute (scripts/fuzz.sh --ci).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
# A warning in our own code fails the run.
QVPSU_WERROR=ON bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure -j2
bash scripts/sanitize.sh
bash scripts/fuzz.sh --ci
