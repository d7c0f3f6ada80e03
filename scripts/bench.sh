#!/usr/bin/env bash
# Benchmarks of the release build. Start-up: vezav-subprocess as a GPU process
# against a program that only loads the runtime and calls its sub-process
# entry, run alternately; prints both medians and the median ratio (goal:
# <= 1.10). Bridge: the conversion of large script values against the
# engine's JSON.stringify (goal <= 2.0) and a get request's round trip against
# a bare evaluation (goal <= 1.5), in-process on the emulator; prints the
# ratios of the median CPU times.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-release.sh

bin=build/linux-release/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"

"$bin/startup-bench" "${PAIRS:-500}"
"$bin/bridge-bench"
