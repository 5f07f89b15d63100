#!/usr/bin/env bash
# The desktop program's start-up and memory, next to a peer in the same run.
#
# For each run, under a private X server with a fresh temporary HOME:
#   - veltrano: the time from launch until the page reports its connections list painted
#     (the page logs "[Veltrano] connections list shown: ..." two frames after the list is
#     rendered), then, after a short settling pause, the memory of the whole process tree
#     (the program, WebKit's web and network processes) as PSS;
#   - the peer: Debian's Chromium in --app mode showing the same page, served by veltrano-web
#     from the same build, measured the same way: the Chromium process tree and, apart, the
#     server's own PSS.
# PSS (proportional set size, /proc/PID/smaps_rollup) divides each shared page among the
# processes that map it, so summing it over a tree counts WebKit's and Chromium's shared
# libraries once; RSS, shown beside it for reference, counts them once per process.
#
# Then the same two, each fresh, after a user's first minutes: bench/startup_desktop/session.js
# opens the sample connection, runs one chat turn (a listing, an approved query, a Markdown
# answer) against the stand-in model provider, and opens a table. The desktop program runs it
# through veltrano-desktop-testhost (the program with a script in its page), Chromium through
# its DevTools port (bench/startup_desktop/inject.mjs), on veltrano-testhost. The test hosts and
# the stand-in come with the tests: from BUILD_DIR/tests when it has them, else build/main/tests.
#
# usage: bench/startup_desktop.sh [BUILD_DIR | PATH_TO_veltrano] [RUNS]   (default: build/bench, 3)
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/bench}
[ -d "$BIN" ] && BIN=$BIN/src/veltrano
WEB_BIN=$(dirname "$BIN")/veltrano-web
TESTS=$(dirname "$(dirname "$BIN")")/tests
[ -x "$TESTS/veltrano-desktop-testhost" ] || TESTS=$ROOT/build/main/tests
SESSION_SCRIPTS=("$ROOT/tests/page_steps.js" "$ROOT/bench/startup_desktop/session.js")
SESSION_DONE="[bench-session] done"
RUNS=${2:-3}
BOOT_TIMEOUT=60   # seconds until the list must be on screen
SETTLE=2          # seconds between the painted list and the memory reading
CHROMIUM=/usr/bin/chromium
SHOWN="[Veltrano] connections list shown:"

if [ ! -x "$BIN" ]; then
  echo "startup_desktop: no executable at $BIN" >&2
  exit 2
fi
for tool in Xvfb dbus-run-session; do
  command -v "$tool" >/dev/null 2>&1 || { echo "startup_desktop: $tool is not installed" >&2; exit 2; }
done

WORK=$(mktemp -d /tmp/veltrano-bench-desktop.XXXXXX)
XVFB_PID=""
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do
    kill -KILL "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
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

now_ms() { echo $(($(date +%s%N) / 1000000)); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# Every process whose parent chain leads to $1, $1 included.
process_tree() {
  ps -e -o pid=,ppid= | awk -v root="$1" '
    { parent[$1] = $2 }
    END {
      for (p in parent) {
        for (q = p; q != "" && q != 0 && q != 1; q = parent[q]) {
          if (q == root) { print p; break }
        }
      }
    }'
}

field_kib() { awk -v f="$2" '$1 == f { print $2; found = 1 } END { if (!found) print 0 }' "$1" 2>/dev/null || echo 0; }
pss_kib() { field_kib "/proc/$1/smaps_rollup" "Pss:"; }
rss_kib() { field_kib "/proc/$1/status" "VmRSS:"; }

# Sums PSS and RSS over the tree of $1; prints "PSS_KIB RSS_KIB name:MiB ...".
tree_memory() {
  local pss=0 rss=0 names=() p k
  for p in $(process_tree "$1"); do
    k=$(pss_kib "$p")
    pss=$((pss + k))
    rss=$((rss + $(rss_kib "$p")))
    names+=("$(cat "/proc/$p/comm" 2>/dev/null):$(mib "$k")")
  done
  echo "$pss $rss ${names[*]}"
}

# Waits until file $1 holds text $2, or fails after BOOT_TIMEOUT or when pid $3 has ended.
wait_for_text() {
  local waited=0
  until grep -qF -- "$2" "$1"; do
    kill -0 "$3" 2>/dev/null || return 1
    [ "$waited" -ge $((BOOT_TIMEOUT * 100)) ] && return 1
    sleep 0.01
    waited=$((waited + 1))
  done
}

# Waits until log $1 of process $2 shows the painted list; prints the milliseconds since
# launch time $3, then lets the processes settle before they are measured. Ends the script
# with the log's tail when the list never shows ($4 names the run).
await_list() {
  if ! wait_for_text "$1" "$SHOWN" "$2"; then
    echo "startup_desktop: $4: the connections list never showed" >&2
    tail -n 20 "$1" >&2
    exit 1
  fi
  echo $(($(now_ms) - $3))
  sleep "$SETTLE"
}

# start_server NAME OUT LOG HOME BINARY [ARGS...]: starts a web-mode program; sets SERVER and URL.
start_server() {
  local name=$1 out=$2 log=$3 home=$4
  shift 4
  : >"$out"
  HOME=$home "$@" >"$out" 2>"$log" </dev/null &
  SERVER=$!
  until [ -s "$out" ]; do
    kill -0 "$SERVER" 2>/dev/null || { echo "startup_desktop: $name did not start" >&2; exit 1; }
    sleep 0.01
  done
  URL=$(head -n 1 "$out")
}

# start_chromium URL PROFILE HOME LOG [FLAGS...]: Chromium in --app mode on URL; sets BROWSER.
# The page's console reaches Chromium's log on standard error; root needs --no-sandbox.
start_chromium() {
  local url=$1 profile=$2 home=$3 log=$4
  shift 4
  HOME=$home "$CHROMIUM" --app="$url" --user-data-dir="$profile" --no-sandbox --no-first-run \
    --no-default-browser-check --disable-background-networking --disable-component-update --disable-sync \
    --enable-logging=stderr --v=0 --window-size=1024,768 "$@" >"$log" 2>&1 </dev/null &
  BROWSER=$!
}

stop() {
  kill -TERM "$@" 2>/dev/null
  for p in "$@"; do wait "$p" 2>/dev/null; done
  PIDS=()
}

# ---- veltrano ------------------------------------------------------------------------------
own_pss=()
own_ms=()
for run in $(seq 1 "$RUNS"); do
  home=$WORK/home$run
  log=$WORK/run$run.log
  mkdir -p "$home"
  : >"$log"
  started=$(now_ms)
  env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR HOME="$home" NO_AT_BRIDGE=1 \
    dbus-run-session -- "$BIN" >"$log" 2>&1 </dev/null &
  session=$!
  PIDS=("$session")
  painted=$(await_list "$log" "$session" "$started" "run $run") || exit 1
  pid=$(pgrep -P "$session" -x veltrano | head -n 1)
  read -r pss rss names < <(tree_memory "$pid")
  printf 'veltrano run %d: connections list painted %d ms after launch; %s MiB PSS (%s MiB RSS) [%s]\n' \
    "$run" "$painted" "$(mib "$pss")" "$(mib "$rss")" "$names"
  own_pss+=("$pss")
  own_ms+=("$painted")
  stop "$pid"
  wait "$session" 2>/dev/null
done

own_pss_med=$(printf '%s\n' "${own_pss[@]}" | median)
own_ms_med=$(printf '%s\n' "${own_ms[@]}" | median)
echo "veltrano, median of $RUNS runs: connections list painted $own_ms_med ms after launch; $(mib "$own_pss_med") MiB PSS"

# ---- the peer: Chromium --app on veltrano-web ---------------------------------------------------
if [ ! -x "$WEB_BIN" ] || [ ! -x "$CHROMIUM" ]; then
  echo "peer skipped: needs $WEB_BIN and $CHROMIUM"
  exit 0
fi

peer_total=()
peer_browser=()
peer_server=()
peer_ms=()
for run in $(seq 1 "$RUNS"); do
  home=$WORK/peer-home$run
  profile=$WORK/peer-profile$run
  mkdir -p "$home" "$profile"
  started=$(now_ms)
  start_server veltrano-web "$WORK/web$run.out" "$WORK/web$run.log" "$home" "$WEB_BIN"
  server=$SERVER
  PIDS=("$server")
  start_chromium "$URL" "$profile" "$home" "$WORK/chromium$run.log"
  browser=$BROWSER
  PIDS=("$server" "$browser")
  painted=$(await_list "$WORK/chromium$run.log" "$browser" "$started" "peer run $run") || exit 1
  read -r bpss brss names < <(tree_memory "$browser")
  spss=$(pss_kib "$server")
  total=$((bpss + spss))
  printf 'peer run %d: connections list painted %d ms after launch; Chromium %s MiB + server %s MiB = %s MiB PSS (Chromium %s MiB RSS)\n' \
    "$run" "$painted" "$(mib "$bpss")" "$(mib "$spss")" "$(mib "$total")" "$(mib "$brss")"
  peer_total+=("$total")
  peer_browser+=("$bpss")
  peer_server+=("$spss")
  peer_ms+=("$painted")
  stop "$browser" "$server"
done

peer_med=$(printf '%s\n' "${peer_total[@]}" | median)
echo "peer: Chromium --app on veltrano-web, median of $RUNS runs: connections list painted $(printf '%s\n' "${peer_ms[@]}" | median) ms after launch;" \
  "Chromium $(mib "$(printf '%s\n' "${peer_browser[@]}" | median)") MiB + server $(mib "$(printf '%s\n' "${peer_server[@]}" | median)") MiB = $(mib "$peer_med") MiB PSS"
awk -v own="$own_pss_med" -v peer="$peer_med" \
  'BEGIN { printf "desktop PSS / peer PSS: %.2fx (target: at most 0.60x)\n", own / peer }'

# ---- after browsing a table and one chat turn ------------------------------------------------
for f in "$TESTS/veltrano-desktop-testhost" "$TESTS/veltrano-testhost" "$TESTS/veltrano-fakeprovider"; do
  [ -x "$f" ] || { echo "browse + chat skipped: no $f (run make build first)"; exit 0; }
done
[ -d "$ROOT/tests/e2e/node_modules/playwright-core" ] || { echo "browse + chat skipped: playwright-core is not installed"; exit 0; }

# Starts the stand-in provider with the turn's three answers queued; sets FAKE_URL.
start_fake() {
  "$TESTS/veltrano-fakeprovider" >"$WORK/fake.url" 2>"$WORK/fake.log" </dev/null &
  PIDS+=("$!")
  for _ in $(seq 1 100); do [ -s "$WORK/fake.url" ] && break; sleep 0.1; done
  FAKE_URL=$(head -n 1 "$WORK/fake.url")
  [ -n "$FAKE_URL" ] || { echo "startup_desktop: the stand-in provider did not start" >&2; exit 1; }
  curl -s -m 5 -X POST -H 'Content-Type: application/json' --data-binary @- "$FAKE_URL/control/replies" >/dev/null <<'JSON' || { echo "startup_desktop: cannot queue the stand-in's answers" >&2; exit 1; }
[{"tool_calls": [{"name": "list_tables", "input": {}}], "usage": {"input": 1200, "output": 30}},
 {"tool_calls": [{"name": "run_query", "input": {"sql": "SELECT * FROM products"}}], "usage": {"input": 1500, "output": 40}},
 {"text": "Here are the **products**:\n\n| name | price |\n| :- | -: |\n| Laptop | 999.00 |\n| Mouse | 19.99 |\n\n- cheapest: Mouse\n- dearest: Laptop\n",
  "usage": {"input": 2345, "output": 67}}]
JSON
}

# Waits for the session script's end in log $1 of process $2 ($3 names the run), then settles.
await_session() {
  if ! wait_for_text "$1" "[bench-session] " "$2" || ! grep -qF -- "$SESSION_DONE" "$1"; then
    echo "startup_desktop: $3: the browse and chat did not finish" >&2
    grep -F "[bench-session]" "$1" >&2
    tail -n 20 "$1" >&2
    exit 1
  fi
  sleep "$SETTLE"
}

own_session=()
for run in $(seq 1 "$RUNS"); do
  home=$WORK/session-home$run
  log=$WORK/session$run.log
  mkdir -p "$home"
  : >"$log"
  PIDS=()
  start_fake
  env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR HOME="$home" NO_AT_BRIDGE=1 \
    dbus-run-session -- "$TESTS/veltrano-desktop-testhost" --provider-base "openai=$FAKE_URL/v1" "${SESSION_SCRIPTS[@]}" \
    >"$log" 2>&1 </dev/null &
  session=$!
  PIDS+=("$session")
  await_session "$log" "$session" "browse + chat run $run"
  pid=$(pgrep -P "$session" -f veltrano-desktop-testhost | head -n 1)
  read -r pss rss names < <(tree_memory "$pid")
  printf 'veltrano run %d, after browse + chat: %s MiB PSS (%s MiB RSS) [%s]\n' "$run" "$(mib "$pss")" "$(mib "$rss")" "$names"
  own_session+=("$pss")
  stop "$pid" "${PIDS[@]}"
  wait "$session" 2>/dev/null
done
own_session_med=$(printf '%s\n' "${own_session[@]}" | median)
echo "veltrano, median of $RUNS runs, after browse + chat: $(mib "$own_session_med") MiB PSS"

peer_session=()
for run in $(seq 1 "$RUNS"); do
  home=$WORK/peer-session-home$run
  profile=$WORK/peer-session-profile$run
  mkdir -p "$home" "$profile"
  PIDS=()
  start_fake
  start_server veltrano-testhost "$WORK/host$run.out" "$WORK/host$run.log" "$home" \
    "$TESTS/veltrano-testhost" --provider-base "openai=$FAKE_URL/v1"
  server=$SERVER
  PIDS+=("$server")
  start_chromium "$URL" "$profile" "$home" "$WORK/chromium-session$run.log" --remote-debugging-port=0
  browser=$BROWSER
  PIDS+=("$browser")
  node "$ROOT/bench/startup_desktop/inject.mjs" "$profile" "${SESSION_SCRIPTS[@]}" >"$WORK/inject$run.log" 2>&1 ||
    { echo "startup_desktop: the session script could not be run in Chromium" >&2; cat "$WORK/inject$run.log" >&2; exit 1; }
  await_session "$WORK/chromium-session$run.log" "$browser" "peer browse + chat run $run"
  read -r bpss brss names < <(tree_memory "$browser")
  spss=$(pss_kib "$server")
  total=$((bpss + spss))
  printf 'peer run %d, after browse + chat: Chromium %s MiB + server %s MiB = %s MiB PSS (Chromium %s MiB RSS)\n' \
    "$run" "$(mib "$bpss")" "$(mib "$spss")" "$(mib "$total")" "$(mib "$brss")"
  peer_session+=("$total")
  stop "${PIDS[@]}"
done
peer_session_med=$(printf '%s\n' "${peer_session[@]}" | median)
echo "peer, median of $RUNS runs, after browse + chat: $(mib "$peer_session_med") MiB PSS"
awk -v own="$own_session_med" -v peer="$peer_session_med" \
  'BEGIN { printf "after browse + chat, desktop PSS / peer PSS: %.2fx (target: at most 0.40x)\n", own / peer }'
