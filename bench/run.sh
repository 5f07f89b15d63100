#!/usr/bin/env bash
# Runs every benchmark against the given Release build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/bench}
for b in bench/startup_web.sh bench/startup_desktop.sh bench/query_json.sh bench/table_view.sh bench/query_grid.sh bench/chat_stream.sh bench/chart.sh bench/bridge_load.sh; do
  [ -f "$b" ] || continue
  echo "=== $b"
  bash "$b" "$build" || echo "($b failed)"
done
