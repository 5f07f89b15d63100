#!/usr/bin/env bash
# Time for the table viewer to show a new page of 100 x 20 once its rows have arrived,
# median over many pages in Chromium, next to a plain HTML table built by hand.
#   bench/table_view.sh BUILD_DIR [RUNS]   (the build folder is unused: the page is built here)
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f frontend/dist/assets/index.css ] || (cd frontend && npm run build --silent)
node bench/table_view/run.mjs "${2:-40}"
