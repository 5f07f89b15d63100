#!/usr/bin/env bash
# Configures (once) and builds one build folder: scripts/build.sh DIR [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
desktop=ON
pkg-config --exists webkit2gtk-4.1 gtk+-3.0 || desktop=OFF
# A compiler cache, when one is installed, makes a second build of unchanged files nearly free.
# Paths are taken relative to the checkout, so other checkouts of the same tree share hits.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -DVELTRANO_DESKTOP=$desktop "${launcher[@]}" "$@" >/dev/null
cmake --build "$dir" -j"${JOBS:-2}"
