#!/usr/bin/env bash
# Time to draw a line and a scatter chart of 1,000, 10,000 and 100,000 points in Chromium,
# next to a canvas painted by hand with the same points.
#   bench/chart.sh BUILD_DIR [RUNS]   (the build folder is unused: the page is built here)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f frontend/dist/assets/index.css ] || (cd frontend && npm run build --silent)
node bench/chart/run.mjs "${2:-7}"
