#!/usr/bin/env bash
# Installs what is missing and builds the release configuration (the demo and
# the benchmarks run from it).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --linux-only
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release >/dev/null
