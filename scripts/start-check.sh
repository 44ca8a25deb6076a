#!/usr/bin/env bash
# The app starts: its window under Xvfb, on a throwaway library, closed after
# its first frame. The run has folders of its own for everything the app keeps
# (home, settings, data, state, cache and the runtime folder), all removed at
# the end, so it never reads, brings back or removes anything of the user's.
#
#   bash scripts/start-check.sh PROGRAM [PREFIX...]
#
# PREFIX, when given, is put before the command (env ASAN_OPTIONS=…, say).
set -euo pipefail
program=$1
shift
run=$(mktemp -d)
trap 'rm -rf "$run"' EXIT
for folder in home config data state cache runtime; do
  mkdir -m 0700 "$run/$folder"
done
HOME="$run/home" XDG_CONFIG_HOME="$run/config" XDG_DATA_HOME="$run/data" XDG_STATE_HOME="$run/state" \
  XDG_CACHE_HOME="$run/cache" XDG_RUNTIME_DIR="$run/runtime" \
  "$@" timeout 120 xvfb-run -a "$program" --uitesting --library-path "$run/Library" --quit-after-first-frame
