#!/usr/bin/env bash
# Configures (once) and builds one build folder:
#
#   scripts/build.sh DIR [cmake options...]
#   scripts/build.sh asan     build/asan: clang under AddressSanitizer + UndefinedBehaviorSanitizer,
#                             the C++ suites and the fuzz targets (make test, make fuzz)
#
# BUILD_TARGETS="a b" builds only those targets (and what they need).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1
shift
if [ "$dir" = asan ]; then
  dir=build/asan
  for tool in clang clang++; do
    command -v "$tool" >/dev/null || { echo "build: $tool is not installed (run scripts/setup.sh)"; exit 1; }
  done
  export CC=clang CXX=clang++
  # A folder configured for another compiler (an older checkout's GCC build) starts afresh.
  if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$dir/CMakeCache.txt"; then
    rm -rf "$dir"
  fi
  set -- -DVELTRANO_TESTS=ON -DVELTRANO_DESKTOP=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELTRANO_SANITIZE=address,undefined -DVELTRANO_FUZZ=ON "$@"
fi
desktop=ON
pkg-config --exists webkit2gtk-4.1 gtk+-3.0 || desktop=OFF
# A compiler cache, when one is installed, makes a second build of unchanged files nearly free.
# Paths are taken relative to the checkout, so other checkouts of the same tree share hits.
# Units built with a precompiled header are cached only under this sloppiness (the header is
# hashed whole, so a changed one is still a miss).
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 CCACHE_SLOPPINESS=pch_defines,time_macros
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$dir" -DVELTRANO_DESKTOP=$desktop "${launcher[@]}" "$@" >/dev/null
targets=()
for target in ${BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$dir" -j"${JOBS:-2}" "${targets[@]}"
