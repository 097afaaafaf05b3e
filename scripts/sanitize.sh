#!/usr/bin/env bash
# Builds a second tree, ./build-asan, with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite in it. Any finding
# (memory error, leak, undefined behaviour) ends the test that met it, so the
# run passes only with none. Warnings in our code are errors here.
#   bash scripts/sanitize.sh [extra ctest arguments, e.g. -R tst_session]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh --all
build=build-asan

# -O1 keeps the suite quick under the sanitizers while the stacks stay readable.
cmake_args=(
  -S . -B "$build" -G Ninja
  -DCMAKE_CXX_COMPILER=clang++
  -DCMAKE_BUILD_TYPE=Debug
  "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g"
  -DQVPSU_SANITIZE=ON
  -DQVPSU_FUZZ=ON
  -DQVPSU_WERROR=ON
)
command -v ccache >/dev/null && cmake_args+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CXX=clang++ cmake "${cmake_args[@]}" >/dev/null
cmake --build "$build" -j"$(nproc)"

supp=$PWD/tools/sanitizers
symbolizer=$(command -v llvm-symbolizer || command -v llvm-symbolizer-14 || true)
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:print_stacktrace=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1${symbolizer:+:external_symbolizer_path=$symbolizer}"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
export QT_QPA_PLATFORM=offscreen
# Tests labelled "nosanitize" cannot run in this tree; each says why where it is added.
ctest --test-dir "$build" --output-on-failure -j2 -LE nosanitize "$@"
