#!/usr/bin/env bash
# Resident memory of the desktop program once its page has booted: the program's own process
# plus every process below it (WebKit's web and network processes), summed from VmRSS in
# /proc/<pid>/status. Runs the program under a private X server with a fresh temporary HOME
# each time, three times, and prints each figure and the median in MiB.
#
# usage: bench/startup_desktop.sh [BUILD_DIR | PATH_TO_veltrano]   (default: build/bench)
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/bench}
[ -d "$BIN" ] && BIN=$BIN/src/veltrano
RUNS=3
BOOT_TIMEOUT=60

if [ ! -x "$BIN" ]; then
  echo "startup_desktop: no executable at $BIN" >&2
  exit 2
fi
for tool in Xvfb dbus-run-session; do
  command -v "$tool" >/dev/null 2>&1 || { echo "startup_desktop: $tool is not installed" >&2; exit 2; }
done

WORK=$(mktemp -d /tmp/veltrano-bench-desktop.XXXXXX)
XVFB_PID=""
RUN_PID=""
cleanup() {
  if [ -n "$RUN_PID" ] && kill -0 "$RUN_PID" 2>/dev/null; then
    kill -KILL "$RUN_PID" 2>/dev/null
    wait "$RUN_PID" 2>/dev/null
  fi
  if [ -n "$XVFB_PID" ]; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 3>&-
for _ in $(seq 1 100); do
  [ -s "$WORK/display" ] && break
  sleep 0.1
done
DISPLAY_NUM=$(tr -dc '0-9' <"$WORK/display")
[ -n "$DISPLAY_NUM" ] || { echo "startup_desktop: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$DISPLAY_NUM

# Every process whose parent chain leads to $1, $1 included.
process_tree() {
  local -A parent_of=()
  local stat pid rest ppid
  for stat in /proc/[0-9]*/stat; do
    { read -r rest <"$stat"; } 2>/dev/null || continue
    pid=${rest%% *}
    rest=${rest##*) }   # the command name may hold spaces; fields after it do not
    ppid=$(awk '{ print $2 }' <<<"$rest")
    parent_of[$pid]=$ppid
  done
  local tree=("$1") changed=1 p q
  while [ "$changed" = 1 ]; do
    changed=0
    for p in "${!parent_of[@]}"; do
      for q in "${tree[@]}"; do
        if [ "${parent_of[$p]}" = "$q" ] && [[ " ${tree[*]} " != *" $p "* ]]; then
          tree+=("$p")
          changed=1
        fi
      done
    done
  done
  echo "${tree[@]}"
}

rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

results=()
for run in $(seq 1 "$RUNS"); do
  home=$WORK/home$run
  log=$WORK/run$run.log
  mkdir -p "$home"
  : >"$log"
  started=$(date +%s%N)
  env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR HOME="$home" NO_AT_BRIDGE=1 \
    dbus-run-session -- "$BIN" >"$log" 2>&1 </dev/null &
  RUN_PID=$!

  waited=0
  until grep -qF "[Veltrano] app info:" "$log"; do
    if ! kill -0 "$RUN_PID" 2>/dev/null || [ "$waited" -ge $((BOOT_TIMEOUT * 100)) ]; then
      echo "startup_desktop: run $run: the page did not boot" >&2
      tail -n 20 "$log" >&2
      exit 1
    fi
    sleep 0.01
    waited=$((waited + 1))
  done
  booted=$(date +%s%N)

  pid=$(pgrep -P "$RUN_PID" -x veltrano | head -n 1)
  total=0
  names=()
  for p in $(process_tree "$pid"); do
    kib=$(rss_kib "$p")
    total=$((total + kib))
    names+=("$(cat "/proc/$p/comm" 2>/dev/null):$((kib / 1024))MiB")
  done
  mib=$(awk -v k="$total" 'BEGIN { printf "%.1f", k / 1024 }')
  printf 'run %d: %s MiB resident (%s); page booted %d ms after launch\n' "$run" "$mib" "${names[*]}" \
    $(((booted - started) / 1000000))
  results+=("$mib")

  kill -TERM "$pid"
  wait "$RUN_PID"
  RUN_PID=""
done

median=$(printf '%s\n' "${results[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "desktop resident memory after boot, median of $RUNS runs: $median MiB"

# The peer, in the same run: WebKitGTK's own MiniBrowser showing the same page document
# (without the bridge it stops at its error screen), measured the same way after 3 s.
MINI=$(ls /usr/lib/*/webkit2gtk-4.1/MiniBrowser 2>/dev/null | head -n 1)
if [ -n "$MINI" ] && [ -f "$ROOT/frontend/dist/index.html" ]; then
  peer=()
  for run in $(seq 1 "$RUNS"); do
    home=$WORK/peer$run
    mkdir -p "$home"
    env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR HOME="$home" NO_AT_BRIDGE=1 \
      dbus-run-session -- "$MINI" "file://$ROOT/frontend/dist/index.html" >"$WORK/peer$run.log" 2>&1 </dev/null &
    RUN_PID=$!
    sleep 3
    pid=$(pgrep -P "$RUN_PID" -x MiniBrowser | head -n 1)
    total=0
    for p in $(process_tree "$pid"); do total=$((total + $(rss_kib "$p"))); done
    peer+=("$(awk -v k="$total" 'BEGIN { printf "%.1f", k / 1024 }')")
    kill -TERM "$pid" 2>/dev/null
    wait "$RUN_PID" 2>/dev/null
    RUN_PID=""
  done
  pm=$(printf '%s\n' "${peer[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  echo "peer: WebKitGTK MiniBrowser on the same page, median of $RUNS runs: $pm MiB   [${peer[*]}]"
fi
