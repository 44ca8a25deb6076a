#!/usr/bin/env bash
# Configures a build folder, the one way both README commands (and CI) build:
# the run command builds the app in it and the test command everything else,
# so neither compiles what the other already has.
#
#   bash scripts/configure.sh [FOLDER]             build (default), warnings are errors
#   bash scripts/configure.sh --sanitize [FOLDER]  build-asan (default), with
#                                                  AddressSanitizer and UndefinedBehaviorSanitizer,
#                                                  without the benchmarks
#
# Extra cmake arguments can follow the folder. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--sanitize" ]; then
  shift
  build=${1:-build-asan}
  shift || true
  # Line tables only and -O1: reports name files and lines, and the build
  # stays affordable. Not with warnings as errors: the sanitizers' checks
  # make GCC warn about code it cannot see through.
  flags="-O1 -g1 -DNDEBUG"
  # The benchmarks measure the ordinary build; this one runs the tests.
  options=(-DYELK_SANITIZE=ON -DYELK_WERROR=OFF -DYELK_BUILD_BENCHMARKS=OFF)
else
  build=${1:-build}
  shift || true
  # Optimised as shipped but without debug information, which costs about a
  # quarter of the compile time on a small machine.
  flags="-O2 -DNDEBUG"
  options=(-DYELK_SANITIZE=OFF -DYELK_WERROR=ON)
fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" \
  "${options[@]}" "$@"
