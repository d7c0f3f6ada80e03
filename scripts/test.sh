#!/usr/bin/env bash
# Checks the formatting, builds every configuration and runs every test:
# Linux with the sanitizers, a bounded run of the fuzzers, and 32-bit Windows
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

echo "== Format (clang-format, .clang-format)"
scripts/check-format.sh

echo "== Linux (debug, AddressSanitizer and UndefinedBehaviorSanitizer)"
cmake --preset linux-debug >/dev/null
cmake --build --preset linux-debug
ctest --preset linux-debug

echo "== clang-tidy (product code, over the Linux debug build's compile commands)"
scripts/tidy.sh build/linux-debug

echo "== Linux fuzzing (clang, bounded time)"
scripts/fuzz.sh

echo "== Windows i686 (mingw-w64, under Wine)"
cmake --preset windows-i686 >/dev/null
cmake --build --preset windows-i686
ctest --preset windows-i686
