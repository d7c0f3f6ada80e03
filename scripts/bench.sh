#!/usr/bin/env bash
# Benchmarks of the release build. A program that holds itself to a goal
# prints it beside its numbers: the goals live in the programs, not here.
# Start-up: vezav-subprocess as a GPU process against a program that only
# loads the runtime and calls its sub-process entry, run alternately; prints
# both medians and the median ratio. Bridge: the conversion of large script
# values against the engine's JSON.stringify, a get request's round trip
# against a bare evaluation, in-process on the emulator, and the refusal of
# values beyond the conversion's budget; prints the ratios of the median CPU
# times and the refusals' CPU times. End to end: 10,000 get requests through
# vezav-host in one session; vezav-host's statistics (requests per second,
# the renderer's peak memory). Soak: 100,000 mixed requests (get, set, has,
# evaluate of several value kinds) in one session against 1,000; prints the
# renderer's peak memory and rate of both and the growth. Huge echoes: an
# identifier and a name as long as a request the runtime carries may hold,
# through vezav-host, each cut in its reply; prints the session's time and
# the renderer's peak memory. Page renderer: a small HTML page through
# vezav-host without a request (no script context made) against one get (the
# page's context made, its DOM loaded), run alternately; prints both sessions'
# medians and what the context costs in time and peak memory. Client: 10,000
# gets one after another through the script client and the emulator's browser
# process against the same gets written straight into a renderer's pipe;
# prints both rates, the ratio of the times and the peak memory of both
# renderers and of the browser side. Structured: a 10,000-member object
# through the structured get against the same object as JSON text through
# the seed's evaluate (JSON.stringify in the page, parsed in the host), each
# side a host process of its own, taking turns; prints the medians, their
# ratio and the peak memory of both renderers and both hosts.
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

echo "== Page renderer: a page's script context and DOM against a session without one"
"$bin/page-bench" "$work" "${PAIRS_PAGE:-30}"

echo "== Soak: 100,000 mixed requests in one session against 1,000"
"$bin/soak-bench" "$work"

echo "== Huge echoes: an identifier and a name of a whole message each through vezav-host"
"$bin/echo-bench" "$work"

echo "== Client: ${REQUESTS:-10000} get requests through the script client against a renderer's pipe"
"$bin/client-bench" "$work" "${REQUESTS:-10000}"

echo "== Structured: a 10,000-member object through the structured get against JSON text"
"$bin/tree-bench" "$work"
