#!/usr/bin/env bash
# Time from launching veltrano-web to its first answered GetAppInfo call, median of several
# runs, next to a peer measured the same way in the same run: a bare Node.js HTTP server
# answering its first request (the floor for "a process is up and answers on loopback").
#   bench/startup_web.sh BUILD_DIR [RUNS]
set -euo pipefail
build=${1:?build folder}
runs=${2:-7}
web="$build/src/veltrano-web"
[ -x "$web" ] || { echo "no $web"; exit 1; }

now_ns() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {m=int((NR+1)/2); if (NR%2) print a[m]; else print int((a[m]+a[m+1])/2)}'; }

measure_veltrano() {
  local home out pid url port token start end
  home=$(mktemp -d)
  out=$(mktemp)
  start=$(now_ns)
  HOME=$home "$web" >"$out" 2>/dev/null &
  pid=$!
  until [ -s "$out" ]; do sleep 0.002; done
  url=$(head -n1 "$out")
  port=${url#http://127.0.0.1:}; port=${port%%/*}
  token=${url##*token=}
  until curl -sf -o /dev/null -H "X-Veltrano-Token: $token" -H 'Content-Type: application/json' \
      -d '{"method":"GetAppInfo","args":[]}' "http://127.0.0.1:$port/api/call"; do sleep 0.002; done
  end=$(now_ns)
  kill -TERM "$pid"; wait "$pid" || true
  rm -rf "$home" "$out"
  echo $(( (end - start) / 1000000 ))
}

measure_node() {
  local out pid port start end
  out=$(mktemp)
  start=$(now_ns)
  node -e 'const s=require("http").createServer((q,r)=>r.end("{}"));s.listen(0,"127.0.0.1",()=>console.log(s.address().port))' >"$out" &
  pid=$!
  until [ -s "$out" ]; do sleep 0.002; done
  port=$(head -n1 "$out")
  until curl -sf -o /dev/null "http://127.0.0.1:$port/"; do sleep 0.002; done
  end=$(now_ns)
  kill "$pid"; wait "$pid" 2>/dev/null || true
  rm -f "$out"
  echo $(( (end - start) / 1000000 ))
}

v=(); n=()
for _ in $(seq "$runs"); do
  v+=("$(measure_veltrano)")
  n+=("$(measure_node)")
done
vm=$(printf '%s\n' "${v[@]}" | median)
nm=$(printf '%s\n' "${n[@]}" | median)
echo "startup, launch to first answered call (median of $runs):"
echo "  veltrano-web GetAppInfo: ${vm} ms   [${v[*]}]"
echo "  node http peer:          ${nm} ms   [${n[*]}]"
