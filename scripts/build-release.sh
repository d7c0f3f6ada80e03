#!/usr/bin/env bash
# Installs what is missing and builds the release configuration (the demo and
# the benchmarks run from it): the named targets only, or everything.
#
#   scripts/build-release.sh [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --linux-only
cmake --preset linux-release >/dev/null
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build --preset linux-release "${targets[@]}" >/dev/null
