#!/usr/bin/env bash
# Desktop smoke test: starts the real window under a private X server with HOME in a
# temporary folder and a small window manager (so the screenshots show the title bar with the
# window's title and icon, and the window carries the desktop id as its WM class), sees the page boot and show the connections page with the sample
# connection, opens the Settings dialog through the menu (Veltrano -> Settings), saves
# screenshots to build/e2e-shots/desktop.png and desktop-settings.png, ends the program with
# SIGTERM and checks that it shut down cleanly and left the data folder and the key with
# private modes. With the desktop test host it also checks the page's Content-Security-Policy,
# and with the stand-in model provider as well it shows an approval card for a statement full
# of direction controls in WebKitGTK (build/e2e-shots/desktop-approval-escapes.png).
#
# usage: tests/desktop_smoke.sh PATH_TO_veltrano [PATH_TO_veltrano-desktop-testhost [PATH_TO_veltrano-fakeprovider]]
# Needs Xvfb, openbox, xdotool, xprop, dbus-run-session and ImageMagick's import (scripts/setup.sh).
set -uo pipefail

BIN=${1:-}
TESTHOST=${2:-}  # veltrano-desktop-testhost, for the Content-Security-Policy probe
FAKEPROVIDER=${3:-}  # veltrano-fakeprovider, for the approval card
if [ -z "$BIN" ] || [ ! -x "$BIN" ]; then
  echo "usage: $0 PATH_TO_veltrano" >&2
  echo "desktop smoke: FAIL (no executable given)"
  exit 2
fi
BIN=$(cd "$(dirname "$BIN")" && pwd)/$(basename "$BIN")
ROOT=$(cd "$(dirname "$0")/.." && pwd)
ARTIFACTS=$ROOT/build/e2e-shots
BOOT_TIMEOUT=60   # seconds for the page to boot and answer its first bound call
EVENT_TIMEOUT=10  # seconds for one menu attempt to reach the page
EXIT_TIMEOUT=30   # seconds for shut-down after SIGTERM

WORK=$(mktemp -d /tmp/veltrano-desktop-smoke.XXXXXX)
TEST_HOME=$WORK/home
LOG=$WORK/veltrano.log
mkdir -p "$TEST_HOME" "$ARTIFACTS"
XVFB_PID=""
WM_PID=""
RUN_PID=""
FAKE_PID=""

cleanup() {
  if [ -n "$FAKE_PID" ] && kill -0 "$FAKE_PID" 2>/dev/null; then
    kill "$FAKE_PID" 2>/dev/null
    wait "$FAKE_PID" 2>/dev/null
  fi
  if [ -n "$RUN_PID" ] && kill -0 "$RUN_PID" 2>/dev/null; then
    kill -KILL "$RUN_PID" 2>/dev/null
    wait "$RUN_PID" 2>/dev/null
  fi
  if [ -n "$WM_PID" ] && kill -0 "$WM_PID" 2>/dev/null; then
    kill "$WM_PID" 2>/dev/null
    wait "$WM_PID" 2>/dev/null
  fi
  if [ -n "$XVFB_PID" ] && kill -0 "$XVFB_PID" 2>/dev/null; then
    kill "$XVFB_PID" 2>/dev/null
    wait "$XVFB_PID" 2>/dev/null
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "---- program output (last 40 lines) ----"
  tail -n 40 "$LOG" 2>/dev/null
  echo "----"
  echo "desktop smoke: FAIL: $*"
  exit 1
}

# The program runs inside dbus-run-session (a private session bus that ends with it, so GTK
# does not autolaunch a bus that outlives the test); its own process is the session's child.
CURRENT_BIN=$BIN
app_pid() { pgrep -P "$RUN_PID" -f -- "$CURRENT_BIN" | head -n 1; }

# Waits up to $2 seconds until the log holds the fixed text $1; fails early if the program
# has ended.
wait_for_log() {
  local text=$1 limit=$2 waited=0
  while ! grep -qF -- "$text" "$LOG"; do
    if ! kill -0 "$RUN_PID" 2>/dev/null; then return 2; fi
    if [ "$waited" -ge $((limit * 10)) ]; then return 1; fi
    sleep 0.1
    waited=$((waited + 1))
  done
}

for tool in Xvfb openbox xdotool xprop dbus-run-session import; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed (run scripts/setup.sh)"
done

# A private X server on the first free display number, which Xvfb picks and reports itself.
exec 3>"$WORK/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
exec 3>&-
for _ in $(seq 1 100); do
  [ -s "$WORK/display" ] && break
  kill -0 "$XVFB_PID" 2>/dev/null || fail "Xvfb did not start: $(cat "$WORK/xvfb.log")"
  sleep 0.1
done
DISPLAY_NUM=$(tr -dc '0-9' <"$WORK/display")
[ -n "$DISPLAY_NUM" ] || fail "Xvfb reported no display"
export DISPLAY=:$DISPLAY_NUM

# The window manager draws the title bar with the window's icon, as a desktop would. It has
# taken the screen once the root window names it as the supporting window manager.
openbox --sm-disable >"$WORK/openbox.log" 2>&1 &
WM_PID=$!
for _ in $(seq 1 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$WM_PID" 2>/dev/null || fail "openbox did not start: $(cat "$WORK/openbox.log")"
  sleep 0.1
done
# The window's icon is looked up by the desktop id in the icon theme; the source tree's copy
# of the icons the package installs stands in for the installed ones.
export XDG_DATA_DIRS=$ROOT/packaging:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}

: >"$LOG"
env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR HOME="$TEST_HOME" NO_AT_BRIDGE=1 \
  dbus-run-session -- "$BIN" >"$LOG" 2>&1 </dev/null &
RUN_PID=$!

# 1. The page boots, finds the bindings and shows the connections page with the sample
#    connection that start-up created, listed through the bound ListConnections.
wait_for_log "[Veltrano] ✓ Bindings loaded successfully" "$BOOT_TIMEOUT" || fail "the page did not report its bindings"
wait_for_log "[Veltrano] connections list shown:" "$BOOT_TIMEOUT" || fail "the page never showed its connections list"
SHOWN=$(grep -m 1 -F "[Veltrano] connections list shown:" "$LOG")
[[ $SHOWN == *": 1 saved" ]] || fail "the page did not list the sample connection: $SHOWN"
grep -qF "[App] ListConnections: returned 1 connections" "$LOG" || fail "the list did not come from the bound ListConnections"

# 2. A screenshot of the connections page as a person would see it.
sleep 0.5
import -window root "$ARTIFACTS/desktop.png" 2>>"$LOG" || fail "the screenshot failed"

# 3. The menu Veltrano -> Settings emits "open-settings" and the page opens its Settings
#    dialog, which asks the backend for each provider's key. F10 opens the first menu, Down
#    selects its first item, Return chooses it.
WINDOW=""
for _ in $(seq 1 50); do
  WINDOW=$(xdotool search --onlyvisible --name '^Veltrano$' 2>/dev/null | head -n 1)
  [ -n "$WINDOW" ] && break
  sleep 0.1
done
[ -n "$WINDOW" ] || fail "no visible window titled Veltrano"
# The desktop matches the window to its menu entry by WM class and shows the entry's icon.
WM_CLASS=$(xprop -id "$WINDOW" WM_CLASS)
[[ $WM_CLASS == *'= "dev.veltrano.Veltrano", "dev.veltrano.Veltrano"' ]] || fail "the window's $WM_CLASS"
ICON=$(xprop -id "$WINDOW" _NET_WM_ICON | head -c 200)
[[ $ICON == "_NET_WM_ICON(CARDINAL) = "*"Icon ("* ]] || fail "the window has no icon: $ICON"
read -r WIDTH HEIGHT < <(xdotool getwindowgeometry "$WINDOW" | awk '/Geometry:/ { split($2, s, "x"); print s[1], s[2] }')
[ "$WIDTH" = 1024 ] && [ "$HEIGHT" = 768 ] || fail "the window is ${WIDTH}x${HEIGHT}, not 1024x768"
xdotool mousemove --window "$WINDOW" 512 400

received=""
for attempt in 1 2 3; do
  xdotool key F10
  sleep 0.5
  xdotool key Down
  sleep 0.3
  xdotool key Return
  if wait_for_log "[Veltrano] open-settings received" "$EVENT_TIMEOUT"; then
    received=yes
    break
  fi
  kill -0 "$RUN_PID" 2>/dev/null || fail "the program ended while the menu was driven"
  xdotool key Escape Escape
  sleep 0.5
done
[ -n "$received" ] || fail "the page never logged the open-settings event"
[ "$(grep -cF "[Veltrano] open-settings received" "$LOG")" = 1 ] || fail "one Settings click reached the page more than once"
wait_for_log '[App] GetApiKey: provider="openrouter"' "$EVENT_TIMEOUT" || fail "the Settings dialog did not open (no key lookups)"
sleep 0.5
import -window root "$ARTIFACTS/desktop-settings.png" 2>>"$LOG" || fail "the screenshot failed"

# 4. When WebKit's web process dies, the window loads the page again: the user is back on
#    the connections list, and the saved data is untouched (still the one sample connection).
PID=$(app_pid)
[ -n "$PID" ] || fail "cannot find the program's process"
descendants() {
  local children child
  children=$(pgrep -P "$1")
  for child in $children; do
    echo "$child"
    descendants "$child"
  done
}
WEB_PROCESS=""
for p in $(descendants "$PID"); do
  if tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q 'WebKitWebProcess'; then WEB_PROCESS=$p; fi
done
[ -n "$WEB_PROCESS" ] || fail "cannot find WebKit's web process under the program"
kill -KILL "$WEB_PROCESS"
wait_for_log "[Main] the page's web process crashed: reloading the page" "$EVENT_TIMEOUT" ||
  fail "the window did not notice its web process dying"
for _ in $(seq 1 $((BOOT_TIMEOUT * 10))); do
  [ "$(grep -cF "[Veltrano] connections list shown:" "$LOG")" -ge 2 ] && break
  kill -0 "$RUN_PID" 2>/dev/null || fail "the program ended after its web process died"
  sleep 0.1
done
SHOWN=$(grep -F "[Veltrano] connections list shown:" "$LOG" | tail -n 1)
[ "$(grep -cF "[Veltrano] connections list shown:" "$LOG")" -ge 2 ] || fail "the page did not come back after its web process died"
[[ $SHOWN == *": 1 saved" ]] || fail "after the reload the page lists: $SHOWN"
sleep 0.5
import -window root "$ARTIFACTS/desktop-after-crash.png" 2>>"$LOG" || fail "the screenshot failed"

# 5. SIGTERM ends the program like the menu's Quit: shut-down runs, the exit status is 0.
PID=$(app_pid)
[ -n "$PID" ] || fail "cannot find the program's process"
kill -TERM "$PID"
waited=0
while kill -0 "$RUN_PID" 2>/dev/null; do
  if [ "$waited" -ge $((EXIT_TIMEOUT * 10)) ]; then fail "the program did not end within ${EXIT_TIMEOUT}s of SIGTERM"; fi
  sleep 0.1
  waited=$((waited + 1))
done
wait "$RUN_PID"
status=$?
RUN_PID=""
[ "$status" = 0 ] || fail "exit status $status after SIGTERM"
grep -qF "[App] shutdown: done" "$LOG" || fail "no \"[App] shutdown: done\" in the log"
[ "$(grep -cF "[App] shutdown: done" "$LOG")" = 1 ] || fail "shut-down ran more than once"

# 6. The data folder and the key are private; so is the web view's storage.
mode_of() { stat -c %a "$1" 2>/dev/null; }
[ "$(mode_of "$TEST_HOME/.veltrano")" = 700 ] || fail "data folder mode is $(mode_of "$TEST_HOME/.veltrano"), not 700"
[ "$(mode_of "$TEST_HOME/.veltrano/encryption-key.txt")" = 600 ] ||
  fail "key file mode is $(mode_of "$TEST_HOME/.veltrano/encryption-key.txt"), not 600"
[ "$(mode_of "$TEST_HOME/.veltrano/webview")" = 700 ] || fail "web view folder mode is $(mode_of "$TEST_HOME/.veltrano/webview"), not 700"

# 7. The page's Content-Security-Policy is in force in WebKitGTK: the test host runs a probe
#    inside the page that tries to load an image and a script and to fetch from a counted
#    local server; every attempt is refused and the server sees no request.
if [ -n "$TESTHOST" ]; then
  COUNTED=$WORK/counted.log
  python3 -c '
import http.server, sys
log = open(sys.argv[1], "a", buffering=1)
class Counted(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def answer(self):
        log.write(self.command + " " + self.path + "\n")
        self.send_response(200)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(b"x")
    do_GET = do_POST = do_HEAD = do_OPTIONS = answer
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Counted)
print(s.server_address[1], flush=True)
s.serve_forever()' "$COUNTED" >"$WORK/counted.port" 2>/dev/null &
  COUNTED_PID=$!
  for _ in $(seq 1 50); do [ -s "$WORK/counted.port" ] && break; sleep 0.1; done
  OUTSIDE="http://127.0.0.1:$(cat "$WORK/counted.port")"
  : >"$COUNTED"
  curl -s -m 2 "$OUTSIDE/probe" >/dev/null 2>&1
  [ "$(wc -l <"$COUNTED")" -ge 1 ] || fail "the counted server does not count"
  : >"$COUNTED"
  sed "s#@OUTSIDE@#$OUTSIDE#g" "$ROOT/tests/desktop_csp_probe.js" >"$WORK/probe.js"
  PROBE_LOG=$WORK/probe.log
  env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR HOME="$TEST_HOME" NO_AT_BRIDGE=1 \
    dbus-run-session -- "$TESTHOST" "$WORK/probe.js" >"$PROBE_LOG" 2>&1 </dev/null &
  RUN_PID=$!
  CURRENT_BIN=$TESTHOST
  LOG=$PROBE_LOG
  wait_for_log "[csp-probe] done" "$BOOT_TIMEOUT" || fail "the probe in the page did not finish"
  RESULT=$(grep -m 1 -F "[csp-probe] done" "$PROBE_LOG")
  sleep 1
  kill "$COUNTED_PID" 2>/dev/null
  [ ! -s "$COUNTED" ] || fail "the page reached the outside server: $(tr '\n' ' ' <"$COUNTED")"
  [[ $RESULT == *"img=refused script=refused fetch=refused"* ]] || fail "the policy let something through: $RESULT"
  for directive in img-src script-src connect-src; do
    [[ $RESULT == *"$directive"* ]] || fail "no $directive violation reported: $RESULT"
  done
  PID=$(app_pid)
  [ -n "$PID" ] && kill -TERM "$PID"
  wait "$RUN_PID" 2>/dev/null
  RUN_PID=""
fi

# 8. An approval card in WebKitGTK for a statement whose direction controls would draw it as
#    something else: the stand-in provider answers the probe's question with that statement,
#    and the card shows every control as a visible escape, in order.
if [ -n "$TESTHOST" ] && [ -n "$FAKEPROVIDER" ]; then
  "$FAKEPROVIDER" >"$WORK/fake.url" 2>"$WORK/fake.log" &
  FAKE_PID=$!
  for _ in $(seq 1 100); do [ -s "$WORK/fake.url" ] && break; sleep 0.1; done
  FAKE_URL=$(head -n 1 "$WORK/fake.url")
  [ -n "$FAKE_URL" ] || fail "the stand-in model provider printed no URL: $(cat "$WORK/fake.log")"
  SQL='DELETE FROM orders /*\u202e \u2066WHERE id = 5\u2069 \u2066 remove one order */'
  curl -s -m 5 -X POST -H 'Content-Type: application/json' \
    -d "[{\"tool_calls\": [{\"name\": \"run_query\", \"input\": {\"sql\": \"$SQL\"}}]}]" \
    "$FAKE_URL/control/replies" >/dev/null || fail "cannot queue the stand-in provider's reply"
  APPROVAL_LOG=$WORK/approval.log
  mkdir -p "$WORK/approval-home"
  : >"$APPROVAL_LOG"
  env -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR HOME="$WORK/approval-home" NO_AT_BRIDGE=1 \
    dbus-run-session -- "$TESTHOST" --provider-base "openai=$FAKE_URL/v1" "$ROOT/tests/page_steps.js" "$ROOT/tests/desktop_approval_probe.js" \
    >"$APPROVAL_LOG" 2>&1 </dev/null &
  RUN_PID=$!
  CURRENT_BIN=$TESTHOST
  LOG=$APPROVAL_LOG
  wait_for_log "[approval-probe] " "$BOOT_TIMEOUT" || fail "the approval probe in the page did not finish"
  SHOWN=$(grep -m 1 -F "[approval-probe] " "$APPROVAL_LOG")
  SHOWN=${SHOWN#*"[approval-probe] "}
  EXPECTED="card shown: DELETE FROM orders /*U+202E U+2066WHERE id = 5U+2069 U+2066 remove one order */"
  [ "$SHOWN" = "$EXPECTED" ] || fail "the approval probe says: $SHOWN"
  sleep 0.5
  import -window root "$ARTIFACTS/desktop-approval-escapes.png" 2>>"$LOG" || fail "the screenshot failed"
  PID=$(app_pid)
  [ -n "$PID" ] && kill -TERM "$PID"
  wait "$RUN_PID" 2>/dev/null
  RUN_PID=""
  kill "$FAKE_PID" 2>/dev/null
  wait "$FAKE_PID" 2>/dev/null
  FAKE_PID=""
fi

echo "desktop smoke: PASS (the window with its title, icon and WM class, the connections page with the sample connection, Settings opened from the menu, the page back after its web process was killed, clean exit on SIGTERM${TESTHOST:+, the Content-Security-Policy in force}${TESTHOST:+${FAKEPROVIDER:+, an approval card with visible escapes}}; screenshots in build/e2e-shots/)"
