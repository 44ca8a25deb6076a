#!/usr/bin/env bash
# Installs what is missing, builds everything (tests and benchmarks) and runs
# every test through CTest (with a throwaway PostgreSQL cluster for the cloud
# tests).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=${YELK_BUILD_DIR:-build}
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$jobs"
# A throwaway PostgreSQL cluster for the cloud tests, removed whatever happens.
source scripts/test-postgres.sh
trap yelk_test_cluster_stop EXIT
trap 'exit 130' INT TERM
yelk_test_cluster_start
cd "$build"
export LANG=C.UTF-8 TZ=UTC OMP_THREAD_LIMIT=1
ctest --output-on-failure --parallel "$jobs" --timeout 600
