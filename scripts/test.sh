#!/usr/bin/env bash
# Builds everything and runs every suite: the C++ suites in the normal build (GCC), again under
# AddressSanitizer + UndefinedBehaviorSanitizer (clang; the same build carries the fuzz
# targets), the threaded suites under ThreadSanitizer, every fuzz target, the page's unit
# tests, the web mode end to end and the desktop smoke test. PostgreSQL and MariaDB are
# started on loopback for the run and stopped on every way out. Exit status: non-zero when any
# suite failed or did not run.
#
# One suite at a time:  SUITES="cxx" scripts/test.sh   (cxx asan tsan fuzz page e2e desktop package)
# tsan: the suites that run threads, built under ThreadSanitizer; fuzz: each fuzz target for
# FUZZ_SECONDS (10) on its seed corpus.
#
# The work runs in lanes, side by side once the normal build is done, so the sanitizer builds
# use the cores that the suites leave idle:
#   main lane: build/main, then the suites that use it (cxx page e2e desktop), then tsan
#   second lane: build/asan, then the suites that use it (asan fuzz), then the Debian package
#   (a release build of its own)
# The suites share the database servers: their tests name what they create uniquely, and the
# end-to-end checks that count open connections count them in a database of their own.
# Each suite's output is shown whole when it ends, with its time; the times of all stages and
# the total close the run.
#
# Adding a suite is one line in the lane whose build it needs (and its name in the default
# SUITES below), for example:
#   want mysuite && run_suite mysuite "my suite" bash tests/my_suite.sh
# `run_suite --servers ...` for a suite that uses the database servers, `--servers-alone` for
# one that must be their only user while it runs.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
suites=${SUITES:-"cxx asan tsan fuzz page e2e desktop package"}
started=$(date +%s)
want() { [[ " $suites " == *" $1 "* ]]; }

# The suites whose code runs on several threads at once: the web bridge and its event
# streams, start-up racing the first calls, the session manager, the key store, concurrent
# connection creates, the adapters' pools, cancellation, the providers' streams, the
# approvals and the agent's turns. The TSan build compiles only the test files that have them.
threaded='WebBridge|BridgeGate|WebMode|SessionManager|KeyStore|Concurrent|Pool|Cancel|HttpStream|Logger|Approval|AgentLoop|StartChat|Chat'

run_dir=$(mktemp -d /tmp/veltrano-test.XXXXXX)
# The servers' own state file (one per run unless given, so runs side by side do not meet),
# and the environment the server suites get.
db_env=${VELTRANO_TEST_DB_ENV:-$run_dir/db.env}
servers_env=$run_dir/servers.env
lanes=()
cleanup() {
  local pid
  for pid in "${lanes[@]}"; do kill -- "$pid" 2>/dev/null; done
  [ -n "${servers_pid:-}" ] && wait "$servers_pid" 2>/dev/null
  # Stops whatever the start got to, also after a failed or interrupted start.
  [ -n "${servers_pid:-}" ] && bash scripts/test-db-servers.sh stop "$db_env" >/dev/null 2>&1
  rm -rf "$run_dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Prints a block of output whole, not interleaved with another lane's.
say() { flock "$run_dir/print.lock" cat; }
# Records one stage's outcome and time: stage NAME SECONDS ok|FAILED
record() { printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$run_dir/stages"; }

# stage_build [--live] NAME COMMAND...: one build folder; its output is shown as it goes
# (--live, while nothing else runs) or, from a lane, its end when it failed.
stage_build() {
  local live=0
  [ "$1" = --live ] && { live=1; shift; }
  local name=$1 t0=$SECONDS log="$run_dir/$1.log"
  shift
  if if [ $live = 1 ]; then "$@" 2>&1 | tee "$log"; [ "${PIPESTATUS[0]}" = 0 ]; else "$@" >"$log" 2>&1; fi; then
    record "$name" $((SECONDS - t0)) ok
    echo "=== $name: ok ($((SECONDS - t0)) s)" | say
  else
    record "$name" $((SECONDS - t0)) FAILED
    { [ $live = 1 ] || tail -n 60 "$log"; echo "=== $name: FAILED ($((SECONDS - t0)) s)"; } | say
    return 1
  fi
}

# run_suite [--servers|--servers-alone] NAME LABEL COMMAND...: one suite; its output is shown
# when it ends.
run_suite() {
  local servers=0 share=-s
  case $1 in
    --servers) servers=1; shift ;;
    --servers-alone) servers=1; share=-x; shift ;;
  esac
  local name=$1 label=$2 log="$run_dir/$1.log" status
  shift 2
  if [ $servers = 1 ]; then
    # Waits for the servers to be up, then holds them, shared or alone.
    while [ ! -e "$run_dir/servers.done" ]; do sleep 1; done
    exec {lock}>"$run_dir/servers.lock"
    flock $share "$lock"
    if [ ! -s "$servers_env" ]; then
      record "$name" 0 FAILED
      echo "=== $label: FAILED (not run: the database servers did not start)" | say
      exec {lock}>&-
      return
    fi
  fi
  local t0=$SECONDS
  (
    # shellcheck disable=SC1090
    [ $servers = 1 ] && source "$servers_env"
    "$@"
  ) >"$log" 2>&1
  status=$?
  [ $servers = 1 ] && exec {lock}>&-
  local took=$((SECONDS - t0))
  if [ $status -eq 0 ]; then record "$name" $took ok; else record "$name" $took FAILED; fi
  { echo "=== $label"; cat "$log"; echo "=== $label: $([ $status -eq 0 ] && echo ok || echo FAILED) ($took s)"; } | say
}

# A suite that cannot run because what it needs was not built fails the run, with the reason.
not_run() {
  record "$1" 0 FAILED
  echo "=== $2: FAILED (not run: $3)" | say
}

# ctest, failing also when a test was skipped for want of a server (the suites turn that
# skip into a failure under VELTRANO_TEST_SERVERS_REQUIRED) and listing any other skip.
run_ctest() {
  local dir=$1 out status
  shift
  out=$run_dir/ctest-$(basename "$dir").out
  # Three at a time on two cores: many tests spend their time waiting (on a server restart, a
  # stall guard, a program starting), and those waits overlap.
  ctest --test-dir "$dir" --output-on-failure -j"${CTEST_JOBS:-3}" "$@" 2>&1 | tee "$out"
  status=${PIPESTATUS[0]}
  if grep -q '(Skipped)' "$out"; then
    echo "skipped, for a reason other than a missing server (see each test's output):"
    grep '(Skipped)' "$out"
  fi
  return "$status"
}

# The TSan build holds only the test files with threaded suites: every threaded test of the
# normal build must be there too.
run_tsan() {
  local want_count have_count
  want_count=$(ctest --test-dir build/main -N -R "$threaded" | sed -n 's/^Total Tests: //p')
  have_count=$(ctest --test-dir build/tsan -N -R "$threaded" | sed -n 's/^Total Tests: //p')
  if [ "${want_count:-0}" != "${have_count:-0}" ]; then
    echo "the TSan build has $have_count threaded tests, the normal build $want_count: a test file was left out"
    return 1
  fi
  CTEST_JOBS=2 TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp" \
    run_ctest build/tsan -R "$threaded"
}

# node's runner, failing also when a test skipped.
run_e2e() {
  local out=$run_dir/e2e.out status skipped
  VELTRANO_WEB_BIN="$root/build/main/src/veltrano-web" \
    VELTRANO_TESTHOST_BIN="$root/build/main/tests/veltrano-testhost" \
    VELTRANO_FAKEPROVIDER_BIN="$root/build/main/tests/veltrano-fakeprovider" \
    node --test --test-concurrency=2 --test-reporter=spec tests/e2e/ 2>&1 | tee "$out"
  status=${PIPESTATUS[0]}
  skipped=$(sed -n 's/^ℹ skipped \([0-9]*\)$/\1/p' "$out" | tail -n 1)
  if [ "${skipped:-0}" != 0 ]; then
    echo "$skipped end-to-end tests skipped: in this run every one must run"
    return 1
  fi
  return "$status"
}

run_desktop() {
  if [ ! -x build/main/src/veltrano ]; then
    echo "build/main/src/veltrano was not built: the desktop window needs the GTK 3 and WebKitGTK 4.1" \
      "development files (scripts/setup.sh installs them)"
    return 1
  fi
  bash tests/desktop_smoke.sh "$root/build/main/src/veltrano" "$root/build/main/tests/veltrano-desktop-testhost" \
    "$root/build/main/tests/veltrano-fakeprovider"
}

# The servers start while the normal build compiles.
if want cxx || want asan || want tsan || want e2e; then
  (
    t0=$SECONDS
    if bash scripts/test-db-servers.sh start "$db_env" >"$servers_env.tmp" 2>"$run_dir/servers.log"; then
      echo "export VELTRANO_TEST_SERVERS_REQUIRED=1" >>"$servers_env.tmp"
      mv "$servers_env.tmp" "$servers_env"
      record "start servers" $((SECONDS - t0)) ok
    else
      record "start servers" $((SECONDS - t0)) FAILED
      { cat "$run_dir/servers.log"; echo "=== could not start the database servers"; } | say
    fi
    touch "$run_dir/servers.done"
  ) &
  servers_pid=$!
fi

main_built=0
stage_build --live "build main" bash scripts/build.sh build/main -DVELTRANO_TESTS=ON && main_built=1

main_lane() {
  if [ $main_built = 0 ]; then
    for s in cxx page e2e desktop tsan package; do want $s && not_run "$s" "$s" "build main failed"; done
    return
  fi
  want cxx && run_suite --servers cxx "C++ suites" run_ctest build/main
  want page && run_suite page "page (vitest)" bash -c "cd frontend && npm test --silent"
  want e2e && run_suite --servers e2e "web mode end to end" run_e2e
  want desktop && run_suite desktop "desktop smoke" run_desktop
  if want tsan; then
    if stage_build "build tsan" bash scripts/build.sh build/tsan -DVELTRANO_TESTS=ON -DVELTRANO_DESKTOP=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRANO_SANITIZE=thread -DVELTRANO_TEST_SUITES="$threaded"; then
      run_suite --servers tsan "threaded C++ suites (TSan)" run_tsan
    else
      not_run tsan "threaded C++ suites (TSan)" "build tsan failed"
    fi
  fi
}

asan_lane() {
  want asan || want fuzz || return
  if ! stage_build "build asan" bash scripts/build.sh asan; then
    want asan && not_run asan "C++ suites (ASan+UBSan)" "build asan failed"
    want fuzz && not_run fuzz "fuzz targets" "build asan failed"
    return
  fi
  want asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    CTEST_JOBS=2 run_suite --servers asan "C++ suites (ASan+UBSan)" run_ctest build/asan
  want fuzz && run_suite fuzz "fuzz targets (${FUZZ_SECONDS:-10} s each)" bash scripts/fuzz.sh --no-build "${FUZZ_SECONDS:-10}"
}

# The package makes a release build of its own: it goes in the lane that ends first.
second_lane() {
  asan_lane
  want package && run_suite package "Debian package" bash tests/package_test.sh
}

# The page (frontend/dist) is built once, by the normal build; the sanitizer builds reuse it.
second_lane &
lanes+=($!)
main_lane
wait "${lanes[@]}" 2>/dev/null
[ -n "${servers_pid:-}" ] && wait "$servers_pid" 2>/dev/null

total=$(( $(date +%s) - started ))
failed=()
echo
echo "stage times:"
while IFS=$'\t' read -r name took result; do
  printf '  %-22s %5s s  %s\n' "$name" "$took" "$result"
  [ "$result" = ok ] || failed+=("$name")
done <"$run_dir/stages"
echo "time: $total s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
