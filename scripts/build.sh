#!/usr/bin/env bash
# Configures (once) and builds one build folder: scripts/build.sh DIR [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
desktop=ON
pkg-config --exists webkit2gtk-4.1 gtk+-3.0 || desktop=OFF
cmake -S . -B "$dir" -DVELTRANO_DESKTOP=$desktop "$@" >/dev/null
cmake --build "$dir" -j"${JOBS:-2}"
