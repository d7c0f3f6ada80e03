#!/usr/bin/env bash
# Benchmarks of the release build. Start-up: vezav-subprocess as a GPU process
# against a program that only loads the runtime and calls its sub-process
# entry, run alternately; prints both medians and the median ratio (goal:
# <= 1.10).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build-release.sh

bin=build/linux-release/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"

"$bin/startup-bench" "${PAIRS:-500}"
