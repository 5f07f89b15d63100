#!/usr/bin/env bash
# A query result of 100,000 rows x 12 columns in Chromium: the time from its arrival to the
# first painted rows, and the frame times while the keyboard pages from its top to its
# bottom; next to a plain HTML table of the first 10,000 rows built by hand.
#   bench/query_grid.sh BUILD_DIR [RUNS]   (the build folder is unused: the page is built here)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f frontend/dist/assets/index.css ] || (cd frontend && npm run build --silent)
node bench/query_grid/run.mjs "${2:-5}"
