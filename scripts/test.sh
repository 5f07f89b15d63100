#!/usr/bin/env bash
# Builds everything (a normal build and one under AddressSanitizer + UndefinedBehaviorSanitizer),
# starts PostgreSQL and MariaDB on loopback, and runs every suite. The servers are stopped on
# every way out. Exit status: non-zero when any suite failed.
#
# One suite at a time:  SUITES="cxx" scripts/test.sh   (cxx asan page e2e desktop)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
suites=${SUITES:-"cxx asan page e2e desktop"}
want() { [[ " $suites " == *" $1 "* ]]; }

bash scripts/build.sh build/main -DVELTRANO_TESTS=ON || exit 1
if want asan; then
  bash scripts/build.sh build/asan -DVELTRANO_TESTS=ON -DVELTRANO_DESKTOP=OFF -DCMAKE_BUILD_TYPE=Debug \
    -DVELTRANO_SANITIZE=address,undefined || exit 1
fi

servers_env=$(mktemp)
cleanup() {
  bash scripts/test-db-servers.sh stop >/dev/null 2>&1 || true
  rm -f "$servers_env"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
if want cxx || want asan || want e2e; then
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
want page && run_suite "page (vitest)" bash -c "cd frontend && npm test --silent"
want e2e && run_suite "web mode end to end" env VELTRANO_WEB_BIN="$root/build/main/src/veltrano-web" \
  VELTRANO_TESTHOST_BIN="$root/build/main/tests/veltrano-testhost" \
  VELTRANO_FAKEPROVIDER_BIN="$root/build/main/tests/veltrano-fakeprovider" node --test tests/e2e/
if want desktop && [ -x build/main/src/veltrano ]; then
  run_suite "desktop smoke" bash tests/desktop_smoke.sh "$root/build/main/src/veltrano"
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED suites: ${failed[*]}"
  exit 1
fi
echo "all suites passed"
