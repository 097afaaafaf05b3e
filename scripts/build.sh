#!/usr/bin/env bash
# Configures and builds qvpsuctl, its simulator, tests and benchmarks in ./build.
# scripts/run.sh and scripts/test.sh both build here with the same flags, so
# one reuses what the other built.
set -euo pipefail
cd "$(dirname "$0")/.."
# QVPSU_WERROR=ON (set by .ci/run) fails the build on a warning in our code.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVPSU_WERROR="${QVPSU_WERROR:-OFF}" \
  "${launcher[@]}" >/dev/null
cmake --build build -j"$(nproc)"
