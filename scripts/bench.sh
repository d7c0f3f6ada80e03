#!/usr/bin/env bash
# Benchmarks of the release build. Start-up: vezav-subprocess as a GPU process
# against a program that only loads the runtime and calls its sub-process
# entry, run alternately; prints both medians and the median ratio (goal:
# <= 1.10). Bridge: the conversion of large script values against the
# engine's JSON.stringify (goal <= 2.0) and a get request's round trip against
# a bare evaluation (goal <= 1.5), in-process on the emulator; prints the
# ratios of the median CPU times. End to end: 10,000 get requests through
# vezav-host in one session; prints requests per second and the renderer's
# peak memory. Soak: 100,000 mixed requests (get, set, has, evaluate of
# several value kinds) in one session against 1,000; prints the renderer's
# peak memory of both (goal: within a few MB). Huge echoes: a 64 Mi-unit
# identifier and name through vezav-host, each cut in its reply; prints the
# session's time and the renderer's peak memory. Client: 10,000 gets one
# after another through the script client and the emulator's browser process
# against the same gets written straight into a renderer's pipe; prints both
# rates, the ratio of the times (goal: <= 1.2) and the peak memory of both
# renderers and of the browser side.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-release.sh

bin=build/linux-release/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"

"$bin/startup-bench" "${PAIRS:-500}"
"$bin/bridge-bench"

echo "== End to end: ${REQUESTS:-10000} get requests through vezav-host"
for ((i = 0; i < ${REQUESTS:-10000}; i++)); do echo '{"get":"title"}'; done >"$work/requests.jsonl"
"$bin/vezav-host" --page examples/page.js --requests "$work/requests.jsonl" --stats >/dev/null

echo "== Soak: 100,000 mixed requests in one session against 1,000"
"$bin/soak-bench" "$work"

echo "== Huge echoes: a 64 Mi-unit identifier and name through vezav-host"
"$bin/echo-bench" "$work"

echo "== Client: ${REQUESTS:-10000} get requests through the script client against a renderer's pipe"
"$bin/client-bench" "$work" "${REQUESTS:-10000}"
