#!/usr/bin/env bash
# The main job: builds what it runs of the release configuration, then shows
# the whole client on the runtime emulator: vezav-host, a host's browser
# process built on the product, loads examples/page.html (its script element
# runs examples/page.js) through its file URL into a browser whose renderer
# is vezav-subprocess, sends script requests through the script
# client and prints each reply as one JSON line; the trace of both processes
# follows. The example browser process then loses its renderer in the middle
# of a request. Last, vezav-subprocess as the runtime starts it for other
# process types, with what the runtime saw (the emulator's trace).
set -euo pipefail
cd "$(dirname "$0")/.."

# What the demo runs, and nothing else: the two hosts, the executable and the
# runtime emulator.
scripts/build-release.sh vezav-host vezav-example-browser vezav-subprocess cef

bin=build/linux-release/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"

# Each trace line, marked with the side that wrote it: the browser process
# (the pid that created the browser) or a renderer.
sides() {
  local trace=$1 browser
  browser=$(grep -m1 '"event":"browser_created"' "$trace" | sed 's/.*"pid":\([0-9]*\).*/\1/')
  while IFS= read -r line; do
    case $line in
      *"\"pid\":$browser,"* | *"\"pid\":$browser}"*) echo "   browser  | $line" ;;
      *) echo "   renderer | $line" ;;
    esac
  done <"$trace"
}

requests=(
  --get title
  --set visits 4 --get visits
  --has settings
  --eval 'settings.window.width * settings.window.height'
  --eval 'settings.missing.width'
)
echo "== Script requests from a browser process to its renderer:"
echo "   vezav-host --page examples/page.html $(printf '%q ' "${requests[@]}")"
status=0
VEZAV_EMU_TRACE="$work/host.jsonl" "$bin/vezav-host" --page examples/page.html "${requests[@]}" |
  sed 's/^/   /' || status=$?
echo "   exit code: $status"
echo "== What the runtime saw, both sides:"
sides "$work/host.jsonl"

echo "== A renderer killed in the middle of a request: vezav-example-browser"
status=0
VEZAV_EMU_TRACE="$work/example.jsonl" "$bin/vezav-example-browser" examples/page.html |
  sed 's/^/   /' || status=$?
echo "   exit code: $status"
echo "== The renderer's end, as the runtime saw it:"
sides "$work/example.jsonl" | grep -E '"event":"(renderer_started|renderer_ended|render_process_terminated|browser_closed)"'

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
