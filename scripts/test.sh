#!/usr/bin/env bash
# Installs what is missing, builds everything (tests and benchmarks) and runs
# every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=${YELK_BUILD_DIR:-build}
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$jobs"
cd "$build"
export LANG=C.UTF-8 TZ=UTC OMP_THREAD_LIMIT=1
ctest --output-on-failure --parallel "$jobs" --timeout 600
