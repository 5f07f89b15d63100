#!/usr/bin/env bash
# Bridge load: 64 callers over the web bridge with event streams open and chat turns
# streaming, next to a bare cpp-httplib server in the same run (see bridge_load.cpp).
#   bench/bridge_load.sh BUILD_DIR [SECONDS] [RUNS]
set -euo pipefail
build=${1:?build folder}
# The test host and the fake provider come with the tests: from this build when it has
# them, else from the main build (`make build`).
tests="$build/tests"
[ -x "$tests/veltrano-testhost" ] || tests=build/main/tests
host="$tests/veltrano-testhost"
fake="$tests/veltrano-fakeprovider"
for f in "$build/bench/bridge_load" "$host" "$fake"; do
  [ -x "$f" ] || { echo "no $f (run make build first)"; exit 1; }
done
"$build/bench/bridge_load" "$host" "$fake" "${2:-30}" "${3:-3}"
