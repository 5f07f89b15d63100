#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz, clang with ASan+UBSan) and runs each for a set
# time on a working copy of its seed corpus, then prints per target its executions, the
# executions per second and whether it found anything. A finding is kept under
# build/fuzz/findings/TARGET/ and makes the exit status non-zero.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     SECONDS defaults to $FUZZ_SECONDS or 60
#
# `make test` runs it for 10 s per target on the seed corpora; `make fuzz` for 60 s.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-${FUZZ_SECONDS:-60}}
shift || true
build=build/fuzz

for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "fuzz: $tool is not installed (run scripts/setup.sh)"; exit 1; }
done
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
CC=clang CXX=clang++ cmake -S . -B "$build" -DVELTRANO_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  >/dev/null || exit 1
cmake --build "$build" -j"${JOBS:-2}" >"$build/build.log" 2>&1 || { tail -n 40 "$build/build.log"; echo "fuzz: build failed"; exit 1; }

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
printf '%-26s %14s %10s  %s\n' target executions exec/s result
for target in "${targets[@]}"; do
  seeds=tests/fuzz/corpus/$target
  work=$build/corpus/$target
  findings=$build/findings/$target
  rm -rf "$findings"
  mkdir -p "$work" "$findings"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$work"/ 2>/dev/null
  dict=()
  [ -f "tests/fuzz/$target.dict" ] && dict=(-dict="tests/fuzz/$target.dict")
  log=$build/$target.log
  # -rss_limit_mb: a leak or an input that makes the code hold much more than it reads is
  # reported, not swapped; -timeout: one input may not take more than 10 s.
  "$build/tests/fuzz/$target" "$work" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=10 -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$findings/" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  if [ $status -eq 0 ]; then
    result="nothing found"
  elif [ -n "$(ls "$findings")" ]; then
    result="FOUND: $(ls "$findings" | head -n 3 | tr '\n' ' ')(log: $root/$log)"
    failed+=("$target")
  else
    result="FAILED to run, status $status (log: $root/$log)"
    failed+=("$target")
  fi
  printf '%-26s %14s %10s  %s\n' "$target" "${runs:-?}" "${rate:-?}" "$result"
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi
