#!/usr/bin/env bash
# The main job: builds the release configuration and starts vezav-subprocess
# as the runtime would, on the runtime emulator, then shows what the runtime
# saw (the emulator's trace).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-release.sh

bin=build/linux-release/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {
  local title=$1
  shift
  echo "== $title: vezav-subprocess $*"
  VEZAV_EMU_TRACE="$work/trace.jsonl" XDG_DATA_HOME="$work/data" "$bin/vezav-subprocess" "$@" </dev/null
  echo "   exit code: $?"
  sed 's/^/   /' "$work/trace.jsonl"
  rm -f "$work/trace.jsonl"
}

run "GPU process" --type=gpu-process
run "Renderer (its channel closes at once)" --type=renderer
run "A runtime that answers exit code 9" --type=utility --emu-exit-code=9
run "Browser process (no type)"
echo "== Cache folder created:"
find "$work/data" -type d | sed "s|^$work|   <tmp>|"
