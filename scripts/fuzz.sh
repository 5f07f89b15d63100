#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz; they are part of the clang ASan+UBSan build in
# build/asan, see scripts/build.sh) and runs each for a set time on a working copy of its seed
# corpus, then prints per target its executions, the executions per second and whether it
# found anything. A finding is kept under build/fuzz/findings/TARGET/ and makes the exit
# status non-zero.
#
#   scripts/fuzz.sh [--no-build] [SECONDS] [TARGET...]     SECONDS defaults to $FUZZ_SECONDS or 60
#
# `make test` runs it for 10 s per target on the seed corpora (after building build/asan
# itself, hence --no-build); `make fuzz` for 60 s.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=1
if [ "${1:-}" = --no-build ]; then build=0; shift; fi
seconds=${1:-${FUZZ_SECONDS:-60}}
shift || true
bin=build/asan/tests/fuzz
out=build/fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi

if [ $build = 1 ]; then
  mkdir -p "$out"
  BUILD_TARGETS="${targets[*]}" bash scripts/build.sh asan >"$out/build.log" 2>&1 ||
    { tail -n 40 "$out/build.log"; echo "fuzz: build failed"; exit 1; }
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# One target: runs it and writes its line of the table to $out/TARGET.result (first word
# "ok" or "FAILED").
run_target() {
  local target=$1 seeds work findings log status runs rate result verdict=FAILED
  seeds=tests/fuzz/corpus/$target
  work=$out/corpus/$target
  findings=$out/findings/$target
  log=$out/$target.log
  rm -rf "$findings"
  mkdir -p "$work" "$findings"
  [ -d "$seeds" ] && cp -n "$seeds"/* "$work"/ 2>/dev/null
  local dict=()
  [ -f "tests/fuzz/$target.dict" ] && dict=(-dict="tests/fuzz/$target.dict")
  if [ ! -x "$bin/$target" ]; then
    printf 'FAILED %-26s %14s %10s  %s\n' "$target" - - "FAILED: $bin/$target was not built" >"$out/$target.result"
    return
  fi
  # -rss_limit_mb: a leak or an input that makes the code hold much more than it reads is
  # reported, not swapped; -timeout: one input may not take more than 10 s.
  "$bin/$target" "$work" "${dict[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -timeout=10 -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$findings/" >"$log" 2>&1
  status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  if [ $status -eq 0 ]; then
    result="nothing found"
    verdict=ok
  elif [ -n "$(ls "$findings")" ]; then
    result="FOUND: $(ls "$findings" | head -n 3 | tr '\n' ' ')(log: $root/$log)"
  else
    result="FAILED to run, status $status (log: $root/$log)"
  fi
  printf '%s %-26s %14s %10s  %s\n' "$verdict" "$target" "${runs:-?}" "${rate:-?}" "$result" >"$out/$target.result"
}

# Each target runs single-threaded for its full time; FUZZ_JOBS (2: the machine's cores) of them
# run side by side. The table is printed in the targets' order.
jobs=${FUZZ_JOBS:-2}
mkdir -p "$out"
for target in "${targets[@]}"; do
  rm -f "$out/$target.result"
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
  run_target "$target" &
done
wait

failed=()
printf '%-26s %14s %10s  %s\n' target executions exec/s result
for target in "${targets[@]}"; do
  line=$(cat "$out/$target.result" 2>/dev/null) || line="FAILED $target (no result)"
  printf '%s\n' "${line#* }"
  [ "${line%% *}" = ok ] || failed+=("$target")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: findings in ${failed[*]}"
  exit 1
fi
