#!/usr/bin/env bash
# Configures and builds qvpsuctl, its simulator, tests and benchmarks in ./build.
set -euo pipefail
cd "$(dirname "$0")/.."
# QVPSU_WERROR=ON (set by scripts/test.sh) fails the build on a warning in our code.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVPSU_WERROR="${QVPSU_WERROR:-OFF}" >/dev/null
cmake --build build -j"$(nproc)"
