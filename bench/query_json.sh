#!/usr/bin/env bash
# A million-row SELECT * read through Query and written as the page's JSON, against the
# engines' own command-line programs on the same data, in the same run:
#
#   SQLite:      query_json --sqlite FILE        vs  sqlite3 -json FILE 'SELECT * FROM t'
#   PostgreSQL:  query_json --postgres URI       vs  psql -At -c 'SELECT * ...' and psql (aligned)
#
# Usage: bench/query_json.sh [BUILD_DIR]   (default build/bench; needs -DVELTRANO_BENCH=ON)
# RUNS=n sets the number of runs of each (default 5); the medians are compared. Every output
# goes to /dev/null. The PostgreSQL half uses the server named by VELTRANO_TEST_PG_* when set,
# and otherwise starts the throw-away test servers (scripts/test-db-servers.sh; needs root).
#
# Targets: the SQLite path no slower than sqlite3, the PostgreSQL path within 1.5x of
# psql -At, and the program's peak resident memory under twice the size of its JSON. The
# targets are on the wall clock; the CPU time of each side (user + system, the client's
# only: a server's work is not in it) is shown below it.
#
# The query editor's path (RunQuery: a row cap raised to 1,000,000, rows as arrays) runs on
# the same data against the same programs. Its targets: at most 0.8x sqlite3 -json, at most
# 1.0x psql -At, and a peak under 1.5x its JSON.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build/bench}
runs=${RUNS:-5}
rows=${ROWS:-1000000}
bin="$root/$build/bench/query_json"
[ -x "$bin" ] || { echo "query_json: $bin not found (configure with -DVELTRANO_BENCH=ON)"; exit 1; }
command -v sqlite3 >/dev/null || { echo "query_json: the sqlite3 program is missing"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/veltrano-query-json.XXXXXX")
servers_env=""
pg_table=query_json_bench
cleanup() {
  if [ -n "${PSQL_READY:-}" ]; then psql_cmd -q -c "DROP TABLE IF EXISTS $pg_table" >/dev/null 2>&1 || true; fi
  if [ -n "$servers_env" ]; then bash scripts/test-db-servers.sh stop "$servers_env" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# "WALL CPU" for one command, its output discarded: wall-clock milliseconds and the CPU
# milliseconds (user + system) it spent. On a shared machine the wall clock also counts the
# time a process waited for a core; the CPU time does not, so both are shown.
time_ms() {
  local start end cpu
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  # The second line of `times` is what this subshell's children used: the command (and two
  # date calls, a millisecond or so).
  times >"$work/times"
  cpu=$(awk 'NR == 2 { total = 0; for (i = 1; i <= 2; i++) { split($i, t, /[ms]/); total += t[1] * 60 + t[2] } printf "%d", total * 1000 }' "$work/times")
  echo "$(((end - start) / 1000000)) $cpu"
}
# The medians of the wall-clock and of the CPU figures in a list of time_ms answers.
wall() { median $(printf '%s\n' "$@" | cut -d' ' -f1); }
cpu() { median $(printf '%s\n' "$@" | cut -d' ' -f2); }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v limit="$2" 'BEGIN { print (r <= limit) ? "met" : "MISSED" }'; }

# Runs query_json, keeping its stats line; prints nothing.
run_ours() {
  "$bin" "$@" 2>"$work/stats.err" >/dev/null || { cat "$work/stats.err" >&2; return 1; }
  grep '^stats:' "$work/stats.err" > "$work/stats"
}
stat_field() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p" "$work/stats"; }

# report NAME OURS_LIST PEER_NAME PEER_LIST LIMIT JSON_BYTES PEAK_KIB [MEMORY_LIMIT]: the lists
# are the names of arrays of time_ms answers; the target applies to the wall clock.
report() {
  local name=$1 peer_name=$3 limit=$5 json=$6 peak=$7 mem_limit=${8:-2}
  local -n ours_times=$2 peer_times=$4
  local our_ms peer_ms r mem
  our_ms=$(wall "${ours_times[@]}")
  peer_ms=$(wall "${peer_times[@]}")
  r=$(ratio "$our_ms" "$peer_ms")
  mem=$(awk -v p="$peak" -v j="$json" 'BEGIN { printf "%.2f", p * 1024 / j }')
  printf '%-11s ours %6s ms   %-13s %6s ms   ratio %s (target <= %s: %s)\n' "$name" "$our_ms" "$peer_name" "$peer_ms" \
    "$r" "$limit" "$(verdict "$r" "$limit")"
  our_ms=$(cpu "${ours_times[@]}")
  peer_ms=$(cpu "${peer_times[@]}")
  printf '%-11s CPU  %6s ms   %-13s %6s ms   ratio %s\n' "" "$our_ms" "$peer_name" "$peer_ms" "$(ratio "$our_ms" "$peer_ms")"
  printf '%-11s JSON %s bytes, peak resident %s KiB = %s x JSON (target < %s: %s)\n' "" "$json" "$peak" "$mem" \
    "$mem_limit" "$(awk -v m="$mem" -v l="$mem_limit" 'BEGIN { print (m < l) ? "met" : "MISSED" }')"
}

# ---- SQLite -----------------------------------------------------------------------------------
db="$work/t.sqlite"
sqlite3 "$db" "CREATE TABLE t (id INTEGER PRIMARY KEY, amount REAL, name TEXT, created_at DATETIME, note TEXT, qty INTEGER);
WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < $rows)
INSERT INTO t SELECT i, i * 1.25, 'customer-' || i, datetime(1700000000 + i * 37, 'unixepoch'), NULL, i % 100 FROM s;"
echo "SQLite: $rows rows, six columns (integer, real, text, date-time, NULLs, integer); $runs runs each"
ours=() peer=()
for _ in $(seq 1 "$runs"); do
  ours+=("$(time_ms run_ours --sqlite "$db" --sql "SELECT * FROM t")")
  peer+=("$(time_ms sqlite3 -json "$db" "SELECT * FROM t")")
done
report "SQLite" ours "sqlite3 -json" peer 1.0 "$(stat_field json_bytes)" \
  "$(stat_field peak_kb)"
run_query=()
for _ in $(seq 1 "$runs"); do
  run_query+=("$(time_ms run_ours --sqlite "$db" --sql "SELECT * FROM t" --run-query 1000000)")
done
report "RunQuery" run_query "sqlite3 -json" peer 0.8 \
  "$(stat_field json_bytes)" "$(stat_field peak_kb)" 1.5

# ---- PostgreSQL -------------------------------------------------------------------------------
if [ -z "${VELTRANO_TEST_PG_HOST:-}" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "PostgreSQL: skipped (no VELTRANO_TEST_PG_* server given, and starting one needs root)"
    exit 0
  fi
  servers_env="$work/servers.env"
  bash scripts/test-db-servers.sh start "$servers_env" >/dev/null
  # shellcheck disable=SC1090
  source "$servers_env"
fi
command -v psql >/dev/null || { echo "PostgreSQL: skipped (psql missing)"; exit 0; }
export PGPASSWORD="$VELTRANO_TEST_PG_PASSWORD"
psql_cmd() {
  psql -X -h "$VELTRANO_TEST_PG_HOST" -p "$VELTRANO_TEST_PG_PORT" -U "$VELTRANO_TEST_PG_USER" -d "$VELTRANO_TEST_PG_DB" "$@"
}
percent_encode() {
  local text=$1 out="" c i
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    case "$c" in
      [a-zA-Z0-9.~_-]) out+="$c" ;;
      *) out+=$(printf '%%%02X' "'$c") ;;
    esac
  done
  printf '%s' "$out"
}
psql_cmd -q -v ON_ERROR_STOP=1 -c "SET client_min_messages = warning" -c "DROP TABLE IF EXISTS $pg_table" \
  -c "CREATE TABLE $pg_table AS SELECT i::bigint AS id, i * 1.25::double precision AS amount,
        'customer-' || i AS name, to_timestamp(1700000000 + i * 37)::timestamp AS created_at,
        NULL::text AS note, (i % 100)::integer AS qty FROM generate_series(1, $rows) AS i" \
  -c "VACUUM ANALYZE $pg_table" >/dev/null
PSQL_READY=1
uri="postgresql://$(percent_encode "$VELTRANO_TEST_PG_USER"):$(percent_encode "$VELTRANO_TEST_PG_PASSWORD")@$VELTRANO_TEST_PG_HOST:$VELTRANO_TEST_PG_PORT/$VELTRANO_TEST_PG_DB?sslmode=disable"
echo "PostgreSQL: the same table; $runs runs each"
ours=() at=() aligned=() run_query=()
for _ in $(seq 1 "$runs"); do
  run_query+=("$(time_ms run_ours --postgres "$uri" --sql "SELECT * FROM $pg_table" --run-query 1000000)")
  cp "$work/stats" "$work/run_query.stats"
  ours+=("$(time_ms run_ours --postgres "$uri" --sql "SELECT * FROM $pg_table")")
  at+=("$(time_ms psql_cmd -At -c "SELECT * FROM $pg_table")")
  aligned+=("$(time_ms psql_cmd -c "SELECT * FROM $pg_table")")
done
ours_median=$(wall "${ours[@]}")
report "PostgreSQL" ours "psql -At" at 1.5 "$(stat_field json_bytes)" \
  "$(stat_field peak_kb)"
aligned_median=$(wall "${aligned[@]}")
printf '%-11s ours %6s ms   %-13s %6s ms   ratio %s\n' "" "$ours_median" "psql aligned" "$aligned_median" \
  "$(ratio "$ours_median" "$aligned_median")"
cp "$work/run_query.stats" "$work/stats"
report "RunQuery" run_query "psql -At" at 1.0 "$(stat_field json_bytes)" \
  "$(stat_field peak_kb)" 1.5
