#!/usr/bin/env bash
# The main job: builds the release configuration, then lets vezav-host play
# the host's browser process: it starts vezav-subprocess as a renderer on the
# runtime emulator with examples/page.js, sends script requests and prints
# each reply as one JSON line. After it, vezav-subprocess as the runtime
# starts it for other process types, with what the runtime saw (the
# emulator's trace).
set -euo pipefail
cd "$(dirname "$0")/.."

# What the demo runs, and nothing else: the host, the executable and the
# runtime emulator.
scripts/build-release.sh vezav-host vezav-subprocess cef

bin=build/linux-release/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"

requests=(
  --get title
  --set visits 4 --get visits
  --has settings
  --eval 'settings.window.width * settings.window.height'
  --eval 'settings.missing.width'
)
echo "== Script requests to a renderer:"
echo "   vezav-host --page examples/page.js $(printf '%q ' "${requests[@]}")"
status=0
"$bin/vezav-host" --page examples/page.js "${requests[@]}" | sed 's/^/   /' ||
  status=$?
echo "   exit code: $status"

run() {
  local title=$1
  shift
  echo "== $title: vezav-subprocess $*"
  local status=0
  VEZAV_EMU_TRACE="$work/trace.jsonl" "$bin/vezav-subprocess" "$@" </dev/null || status=$?
  echo "   exit code: $status"
  sed 's/^/   /' "$work/trace.jsonl"
  rm -f "$work/trace.jsonl"
}

run "GPU process" --type=gpu-process
run "Browser process (no type)"
echo "== Cache folder created:"
find "$work/data" -type d | sed "s|^$work|   <tmp>|"
