#!/usr/bin/env bash
# Benchmarks of the release build. Start-up: vezav-subprocess as a GPU process
# against a program that only loads the runtime and calls its sub-process
# entry, side by side; prints both medians and their ratio (goal: <= 1.10).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release >/dev/null

bin=build/linux-release/bin
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"

hyperfine -N --warmup 20 --runs "${RUNS:-300}" --style basic --export-json "$work/startup.json" \
  "$bin/vezav-subprocess --type=gpu-process" "$bin/startup-baseline --type=gpu-process" >&2
python3 - "$work/startup.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
ours, baseline = (r["median"] for r in results)
print(f"start-up median: vezav-subprocess {ours*1e3:.3f} ms, baseline {baseline*1e3:.3f} ms, "
      f"ratio {ours/baseline:.3f} (goal <= 1.10)")
PY
