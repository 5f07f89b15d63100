#!/usr/bin/env bash
# Builds everything (a normal build and one under AddressSanitizer + UndefinedBehaviorSanitizer),
# starts PostgreSQL and MariaDB on loopback, and runs every suite. The servers are stopped on
# every way out. Exit status: non-zero when any suite failed.
#
# One suite at a time:  SUITES="cxx" scripts/test.sh   (cxx asan tsan fuzz page e2e desktop package)
# tsan: the suites that run threads, built under ThreadSanitizer; fuzz: each fuzz target for
# FUZZ_SECONDS (10) on its seed corpus.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
suites=${SUITES:-"cxx asan tsan fuzz page e2e desktop package"}
started=$(date +%s)
want() { [[ " $suites " == *" $1 "* ]]; }

bash scripts/build.sh build/main -DVELTRANO_TESTS=ON || exit 1
if want asan; then
  bash scripts/build.sh build/asan -DVELTRANO_TESTS=ON -DVELTRANO_DESKTOP=OFF -DCMAKE_BUILD_TYPE=Debug \
    -DVELTRANO_SANITIZE=address,undefined || exit 1
fi
if want tsan; then
  bash scripts/build.sh build/tsan -DVELTRANO_TESTS=ON -DVELTRANO_DESKTOP=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELTRANO_SANITIZE=thread || exit 1
fi

servers_env=$(mktemp)
cleanup() {
  bash scripts/test-db-servers.sh stop >/dev/null 2>&1 || true
  rm -f "$servers_env"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
if want cxx || want asan || want tsan || want e2e; then
  bash scripts/test-db-servers.sh start >"$servers_env" || { echo "could not start the database servers"; exit 1; }
  # shellcheck disable=SC1090
  source "$servers_env"
fi

failed=()
run_suite() {
  local name=$1
  shift
  echo "=== $name"
  if "$@"; then echo "=== $name: ok"; else echo "=== $name: FAILED"; failed+=("$name"); fi
}

want cxx && run_suite "C++ suites" ctest --test-dir build/main --output-on-failure -j2
want asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite "C++ suites (ASan+UBSan)" ctest --test-dir build/asan --output-on-failure -j2
# The suites whose code runs on several threads at once: the web bridge and its event
# streams, start-up racing the first calls, the session manager, the key store, concurrent
# connection creates, the adapters' pools, cancellation, the providers' streams, the
# approvals and the agent's turns.
threaded='WebBridge|BridgeGate|WebMode|SessionManager|KeyStore|Concurrent|Pool|Cancel|HttpStream|Logger|Approval|AgentLoop|StartChat|Chat'
want tsan && TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp" \
  run_suite "threaded C++ suites (TSan)" ctest --test-dir build/tsan --output-on-failure -j2 -R "$threaded"
want fuzz && run_suite "fuzz targets (${FUZZ_SECONDS:-10} s each)" bash scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
want page && run_suite "page (vitest)" bash -c "cd frontend && npm test --silent"
want e2e && run_suite "web mode end to end" env VELTRANO_WEB_BIN="$root/build/main/src/veltrano-web" \
  VELTRANO_TESTHOST_BIN="$root/build/main/tests/veltrano-testhost" \
  VELTRANO_FAKEPROVIDER_BIN="$root/build/main/tests/veltrano-fakeprovider" node --test tests/e2e/
if want desktop && [ -x build/main/src/veltrano ]; then
  run_suite "desktop smoke" bash tests/desktop_smoke.sh "$root/build/main/src/veltrano" "$root/build/main/tests/veltrano-desktop-testhost" \
    "$root/build/main/tests/veltrano-fakeprovider"
fi

want package && run_suite "Debian package" bash tests/package_test.sh
echo "time: $(( $(date +%s) - started )) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
