#!/usr/bin/env bash
# Time for the query editor's result grid to paint the first rows of a 100,000 x 12 result,
# next to a plain table of the first 10,000 rows, and its frame times while scrolling with
# the keyboard, in Chromium.
#   bench/query_grid.sh BUILD_DIR [ROWS] [RUNS]   (the build folder is unused: the page is built here)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f frontend/dist/assets/index.css ] || (cd frontend && npm run build --silent)
node bench/query_grid/run.mjs "${2:-100000}" "${3:-5}"
