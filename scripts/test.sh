#!/usr/bin/env bash
# Installs what is missing, builds everything (tests and benchmarks) and runs
# every test through CTest (with a throwaway PostgreSQL cluster for the cloud
# tests).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

build=${YELK_BUILD_DIR:-build}
jobs=$(nproc)
# Optimised as shipped but without debug information, which costs about a
# quarter of the compile time on a small machine.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
cmake --build "$build" --parallel "$jobs"
# The app starts: its window under Xvfb, on a test library, closed after the first frame.
run=$(mktemp -d)
# A throwaway PostgreSQL cluster for the cloud tests; both removed whatever happens.
source scripts/test-postgres.sh
trap 'yelk_test_cluster_stop; rm -rf "$run"' EXIT
trap 'exit 130' INT TERM
XDG_CONFIG_HOME="$run/config" timeout 120 xvfb-run -a "$build/Sources/YelkMobile/yelk" --uitesting --library-path "$run/Library" --quit-after-first-frame
yelk_test_cluster_start
cd "$build"
export LANG=C.UTF-8 TZ=UTC OMP_THREAD_LIMIT=1
ctest --output-on-failure --parallel "$jobs" --timeout 600
