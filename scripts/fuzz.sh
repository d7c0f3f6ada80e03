#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs the bridge fuzzer from its seeds for
# FUZZ_SECONDS (default 60). Any finding (a crash, a broken invariant, a
# leak, a timeout) fails, leaving the input under build/linux-fuzz/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh --linux-only
cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz --target bridge-fuzzer

build=build/linux-fuzz
corpus=$build/fuzz/bridge-corpus
mkdir -p "$corpus"
# An input delivers up to eight requests, and each may walk the whole
# conversion budget (500,000 values) before it is refused: seconds apiece
# under the sanitizers, so the per-input timeout allows for eight of them.
"$build/bin/bridge-fuzzer" \
  -max_total_time="${FUZZ_SECONDS:-60}" -timeout=60 -rss_limit_mb=2048 -max_len=4096 \
  -print_final_stats=1 -dict="$build/fuzz/bridge.dict" -artifact_prefix="$build/fuzz/" \
  "$corpus" "$build/fuzz/bridge-seeds"
