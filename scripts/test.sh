#!/usr/bin/env bash
# Installs what is missing, builds everything (tests and benchmarks) and runs
# every test through CTest (with a throwaway PostgreSQL cluster for the cloud
# tests). The build folder is configured as the README's run command
# configures it (scripts/configure.sh), so whichever runs second compiles
# only what the first did not.
#
#   bash scripts/test.sh             in build
#   bash scripts/test.sh --sanitize  in build-asan, with AddressSanitizer and
#                                    UndefinedBehaviorSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."

configure=()
timeout=600
start=()
if [ "${1:-}" = "--sanitize" ]; then
  configure=(--sanitize)
  build=${YELK_BUILD_DIR:-build-asan}
  # Everything runs a few times slower under the sanitizers.
  timeout=3000
  # Under Xvfb the window system's GL libraries load a driver and unload it
  # again, leaving allocations LeakSanitizer can no longer name, so no
  # suppression can single them out: the start is checked for memory faults
  # only, and the window tests (offscreen) check the app's code for leaks.
  start=(env ASAN_OPTIONS=detect_leaks=0)
else
  build=${YELK_BUILD_DIR:-build}
fi

bash scripts/setup.sh

jobs=$(nproc)
bash scripts/configure.sh "${configure[@]}" "$build"
cmake --build "$build" --parallel "$jobs"
# A throwaway PostgreSQL cluster for the cloud tests, removed whatever happens.
source scripts/test-postgres.sh
# Every test runs with folders of its own in place of the user's (home,
# settings, data, state, cache, runtime), removed at the end, so no test can
# read, bring back or remove anything of the user's.
private=$(mktemp -d)
trap 'yelk_test_cluster_stop; rm -rf "$private"' EXIT
trap 'exit 130' INT TERM
# The app starts: its window under Xvfb, on a test library, closed after the
# first frame, with folders of its own in place of the user's.
bash scripts/start-check.sh "$build/Sources/YelkMobile/yelk" "${start[@]}"
yelk_test_cluster_start
cd "$build"
for folder in home config data state cache runtime; do
  mkdir -m 0700 "$private/$folder"
done
export HOME="$private/home" XDG_CONFIG_HOME="$private/config" XDG_DATA_HOME="$private/data" \
  XDG_STATE_HOME="$private/state" XDG_CACHE_HOME="$private/cache" XDG_RUNTIME_DIR="$private/runtime"
export LANG=C.UTF-8 TZ=UTC OMP_THREAD_LIMIT=1
ctest --output-on-failure --parallel "$jobs" --timeout "$timeout"
