#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy (naming and the checks
# the code passes) over the product's sources in a build's compile database
# (default: the Linux debug build's) and fails on any finding. The build must
# be configured; the emulator, tests, benchmarks and fuzzers are not product
# code and are not checked.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/linux-debug}
if [[ ! -f $build/compile_commands.json ]]; then
  echo "no $build/compile_commands.json: configure its preset first" >&2
  exit 2
fi

product="$PWD/(app|base|bridge|channel|core|platform|render|runtime|tools|examples)/"
started=$SECONDS
if ! output=$(run-clang-tidy -quiet -j "${TIDY_JOBS:-4}" -p "$build" "$product" 2>&1); then
  # Only the findings and the lines that show them, not the per-file banners.
  sed 's/\x1b\[[0-9;]*m//g' <<<"$output" |
    grep -v -e '^clang-tidy' -e 'warnings* generated' -e '^Suppressed ' -e '^Use -header-filter' >&2 || true
  echo "clang-tidy: findings above" >&2
  exit 1
fi
echo "clang-tidy: clean in $((SECONDS - started)) s"
