#!/usr/bin/env bash
# Starts and stops the throw-away PostgreSQL 15 and MariaDB 10.11 servers that the test suites
# run against.
#
#   scripts/test-db-servers.sh start [ENV_FILE]
#   scripts/test-db-servers.sh stop  [ENV_FILE]
#
# `start` creates both servers in a fresh temporary folder, on free loopback ports (127.0.0.1
# only, sockets inside that folder), creates a test database and a test user on each, waits
# until the test user can log in over TCP, and writes shell `export` lines that the suites
# read (VELTRANO_TEST_PG_* and VELTRANO_TEST_MYSQL_*; suites skip without them) both to
# ENV_FILE and to standard output (progress goes to standard error).
# Both servers also speak TLS with certificates made for the run (VELTRANO_TEST_TLS_*): plain
# connections keep working, and a second loopback address that the certificate does not name
# lets the suites see a host name check fail.
# `stop` stops both servers and removes the folder and ENV_FILE. Both are safe to run twice:
# `start` on an ENV_FILE whose servers still run stops those first; `stop` without running
# servers does nothing. The system's own servers (service units, /var/lib/...) are never
# touched.
#
# ENV_FILE defaults to $VELTRANO_TEST_DB_ENV or /tmp/veltrano-test-db.env. Runs that may
# overlap must pass different files.
#
# The test passwords contain ":", "@", "/", "+" and a space on purpose: they must reach the
# servers unchanged through the program's connection strings.
set -euo pipefail

PG_BIN=${VELTRANO_PG_BIN:-/usr/lib/postgresql/15/bin}
TEST_USER=veltrano_test
TEST_DB=veltrano_test
TEST_PASSWORD='p:a@s/s+ w'

log() { echo "test-db-servers: $*" >&2; }
die() { log "$*"; exit 1; }

env_file=$(realpath -m -- "${2:-${VELTRANO_TEST_DB_ENV:-/tmp/veltrano-test-db.env}}")
# The servers' tools run as the postgres user, who may not be allowed into the caller's folder.
cd /

# A random port in the unprivileged range that nothing on 127.0.0.1 answers on. Another
# process may still take it before the server binds; the callers retry with a new port.
free_port() {
  local port
  for _ in $(seq 1 100); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return 0
    fi
  done
  die "no free loopback port found"
}

random_secret() {
  # Letters and digits plus the same awkward characters as the test password.
  echo "adm:$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')@/+ x"
}

# ---- stop -----------------------------------------------------------------------------------

# Stops the servers recorded in the state folder and removes it. Quiet when they are gone.
stop_state_dir() {
  local dir=$1
  [ -n "$dir" ] && [ -d "$dir" ] || return 0
  # Only folders this script made: never remove anything else a stale file might name.
  [ -f "$dir/.veltrano-test-db" ] || { log "refusing to remove $dir: not a test server folder"; return 0; }

  if [ -f "$dir/pg/data/postmaster.pid" ]; then
    runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$dir/pg/data" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
  fi
  local pid
  if [ -f "$dir/mysql/mariadbd.pid" ]; then
    pid=$(cat "$dir/mysql/mariadbd.pid" 2>/dev/null || true)
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -KILL "$pid" 2>/dev/null || true
    fi
  fi
  stop_sshd "$dir"
  rm -rf "$dir"
}

cmd_stop() {
  local dir=""
  if [ -f "$env_file" ]; then
    dir=$(sed -n "s/^export VELTRANO_TEST_DB_DIR='\(.*\)'$/\1/p" "$env_file" | head -n1)
  fi
  stop_state_dir "$dir"
  rm -f "$env_file"
}

# ---- PostgreSQL -----------------------------------------------------------------------------

pg_psql() {
  # As the postgres superuser through the private socket (peer authentication).
  runuser -u postgres -- "$PG_BIN/psql" -X -q -v ON_ERROR_STOP=1 -h "$STATE/pg/sock" -p "$PG_PORT" \
    -U postgres -d "${PGDB_TARGET:-postgres}" "$@"
}

start_postgres() {
  id postgres >/dev/null 2>&1 || die "the postgres system user is missing (install postgresql-15)"
  [ -x "$PG_BIN/initdb" ] || die "PostgreSQL binaries not found in $PG_BIN"

  mkdir -p "$STATE/pg/sock"
  chown -R postgres:postgres "$STATE/pg"
  chmod 700 "$STATE/pg"
  chmod 755 "$STATE/pg/sock"
  # initdb reads the superuser password from a file; it must be one the postgres user can read.
  printf '%s\n' "$PG_SUPER_PASSWORD" > "$STATE/pg/pwfile"
  chown postgres:postgres "$STATE/pg/pwfile"
  chmod 600 "$STATE/pg/pwfile"

  runuser -u postgres -- "$PG_BIN/initdb" -D "$STATE/pg/data" -U postgres --pwfile="$STATE/pg/pwfile" \
    --auth-local=peer --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 \
    >"$STATE/pg/initdb.log" 2>&1 || { cat "$STATE/pg/initdb.log" >&2; die "initdb failed"; }
  rm -f "$STATE/pg/pwfile"
  echo "include 'veltrano.conf'" >> "$STATE/pg/data/postgresql.conf"
  configure_postgres_tls

  local attempt
  for attempt in 1 2 3 4 5; do
    PG_PORT=$(free_port)
    # Kept in the data folder so that `pg_ctl restart` (used by the tests) keeps them.
    cat > "$STATE/pg/data/veltrano.conf" <<EOF
listen_addresses = '127.0.0.1,$TLS_OTHER_ADDR'
port = $PG_PORT
unix_socket_directories = '$STATE/pg/sock'
fsync = off
synchronous_commit = off
full_page_writes = off
EOF
    chown postgres:postgres "$STATE/pg/data/veltrano.conf"
    if runuser -u postgres -- "$PG_BIN/pg_ctl" -D "$STATE/pg/data" -l "$STATE/pg/server.log" -w -t 60 start \
        >/dev/null 2>&1; then
      break
    fi
    log "PostgreSQL did not start on port $PG_PORT (attempt $attempt)"
    tail -n 5 "$STATE/pg/server.log" >&2 || true
    [ "$attempt" -lt 5 ] || die "PostgreSQL failed to start"
  done

  pg_psql <<EOF
CREATE ROLE $TEST_USER LOGIN PASSWORD '$TEST_PASSWORD';
CREATE DATABASE $TEST_DB OWNER $TEST_USER;
EOF
  # The test user may create schemas of its own (tables outside public).
  PGDB_TARGET=$TEST_DB pg_psql -c "GRANT CREATE ON DATABASE $TEST_DB TO $TEST_USER"

  for _ in $(seq 1 100); do
    if PGPASSWORD=$TEST_PASSWORD PGCONNECT_TIMEOUT=5 "$PG_BIN/psql" -X -q -h 127.0.0.1 -p "$PG_PORT" \
        -U "$TEST_USER" -d "$TEST_DB" -c 'SELECT 1' >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  die "PostgreSQL does not accept the test login"
}

# ---- MariaDB --------------------------------------------------------------------------------

my_client() {
  # As root through the private socket (root has no password there; the socket's folder is
  # readable by root only).
  mariadb --no-defaults -S "$STATE/mysql/mysql.sock" -u root "$@"
}

start_mariadb() {
  command -v mariadbd >/dev/null || die "mariadbd not found (install mariadb-server)"
  mkdir -p "$STATE/mysql"
  chmod 700 "$STATE/mysql"

  mariadb-install-db --no-defaults --user=root --auth-root-authentication-method=normal \
    --skip-test-db --skip-name-resolve --datadir="$STATE/mysql/data" \
    >"$STATE/mysql/install.log" 2>&1 || { cat "$STATE/mysql/install.log" >&2; die "mariadb-install-db failed"; }

  local attempt pid up
  for attempt in 1 2 3 4 5; do
    MY_PORT=$(free_port)
    # setsid: the server must not share the caller's process group, so that an interrupted
    # test run's signal reaches the `stop` trap rather than the server alone.
    setsid mariadbd --no-defaults --user=root --datadir="$STATE/mysql/data" \
      --socket="$STATE/mysql/mysql.sock" --port="$MY_PORT" --bind-address="127.0.0.1,$TLS_OTHER_ADDR" $(mariadb_tls_args) \
      --pid-file="$STATE/mysql/mariadbd.pid" --log-error="$STATE/mysql/server.log" \
      --skip-name-resolve --innodb-flush-log-at-trx-commit=0 --innodb-buffer-pool-size=64M \
      --skip-log-bin </dev/null >/dev/null 2>&1 &
    pid=$!
    echo "$pid" > "$STATE/mysql/mariadbd.pid"
    up=0
    for _ in $(seq 1 300); do
      kill -0 "$pid" 2>/dev/null || break
      if my_client -e 'SELECT 1' >/dev/null 2>&1; then up=1; break; fi
      sleep 0.1
    done
    [ "$up" = 1 ] && break
    kill -KILL "$pid" 2>/dev/null || true
    log "MariaDB did not start on port $MY_PORT (attempt $attempt)"
    tail -n 5 "$STATE/mysql/server.log" >&2 || true
    [ "$attempt" -lt 5 ] || die "MariaDB failed to start"
  done

  # The anonymous users would shadow 'user'@'%' for logins from 127.0.0.1; the other root
  # accounts have no password and are not needed.
  my_client <<EOF
DELETE FROM mysql.global_priv WHERE User = '' OR (User = 'root' AND Host <> 'localhost');
FLUSH PRIVILEGES;
CREATE DATABASE $TEST_DB;
CREATE USER '$TEST_USER'@'%' IDENTIFIED BY '$TEST_PASSWORD';
GRANT ALL PRIVILEGES ON $TEST_DB.* TO '$TEST_USER'@'%';
CREATE USER 'veltrano_admin'@'%' IDENTIFIED BY '$MY_ADMIN_PASSWORD';
GRANT ALL PRIVILEGES ON *.* TO 'veltrano_admin'@'%' WITH GRANT OPTION;
FLUSH PRIVILEGES;
EOF

  for _ in $(seq 1 100); do
    if mariadb --no-defaults --protocol=TCP -h 127.0.0.1 -P "$MY_PORT" -u "$TEST_USER" \
        "--password=$TEST_PASSWORD" "$TEST_DB" -e 'SELECT 1' >/dev/null 2>&1; then
      return 0
    fi
    sleep 0.1
  done
  die "MariaDB does not accept the test login"
}

# ---- TLS ------------------------------------------------------------------------------------

TLS_CERT_USER=veltrano_cert
# An address on the loopback network that the servers also listen on but that the server
# certificate does not name: connecting there must fail a host name check.
TLS_OTHER_ADDR=127.0.0.2

# A CA, a server certificate for 127.0.0.1 and localhost signed by it, a client certificate
# for TLS_CERT_USER signed by it, and a second CA that signed nothing the servers use.
make_test_certs() {
  command -v openssl >/dev/null || die "openssl not found (install openssl)"
  local dir="$STATE/tls"
  mkdir -p "$dir"
  chmod 755 "$dir"
  (
    set -e
    cd "$dir"
    days=30
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$days" -subj "/CN=Veltrano Test CA" \
      -keyout ca.key -out ca.crt
    openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days "$days" -subj "/CN=Veltrano Unknown CA" \
      -keyout wrong-ca.key -out wrong-ca.crt
    printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
      "keyUsage=digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" > server.ext
    openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=localhost" -keyout server.key -out server.csr
    openssl x509 -req -sha256 -days "$days" -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial \
      -extfile server.ext -out server.crt
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=digitalSignature,keyEncipherment" \
      "extendedKeyUsage=clientAuth" > client.ext
    openssl req -newkey rsa:2048 -nodes -sha256 -subj "/CN=$TLS_CERT_USER" -keyout client.key -out client.csr
    openssl x509 -req -sha256 -days "$days" -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial \
      -extfile client.ext -out client.crt
    rm -f ./*.csr ./*.ext ./*.srl ca.key wrong-ca.key
    chmod 644 ./*.crt
    # libpq refuses a client key that others may read.
    chmod 600 client.key server.key
  ) >"$STATE/tls.log" 2>&1 || { cat "$STATE/tls.log" >&2; die "making the test certificates failed"; }
}

# PostgreSQL reads its key only when the postgres user owns it and no one else may read it.
# The certificate user logs in by certificate alone, and only over TLS.
configure_postgres_tls() {
  local data="$STATE/pg/data"
  install -o postgres -g postgres -m 600 "$STATE/tls/server.key" "$data/server.key"
  install -o postgres -g postgres -m 644 "$STATE/tls/server.crt" "$data/server.crt"
  install -o postgres -g postgres -m 644 "$STATE/tls/ca.crt" "$data/root.crt"
  printf '%s\n' "ssl = on" "ssl_cert_file = 'server.crt'" "ssl_key_file = 'server.key'" \
    "ssl_ca_file = 'root.crt'" > "$data/veltrano-tls.conf"
  chown postgres:postgres "$data/veltrano-tls.conf"
  echo "include 'veltrano-tls.conf'" >> "$data/postgresql.conf"
  local hba="$data/pg_hba.conf"
  {
    echo "hostssl all $TLS_CERT_USER 127.0.0.1/32 cert"
    echo "hostssl all $TLS_CERT_USER $TLS_OTHER_ADDR/32 cert"
    echo "host all all $TLS_OTHER_ADDR/32 scram-sha-256"
    cat "$hba"
  } > "$hba.new"
  chown postgres:postgres "$hba.new"
  chmod 600 "$hba.new"
  mv "$hba.new" "$hba"
}

# mariadbd's TLS options, one per line.
mariadb_tls_args() {
  printf '%s\n' "--ssl-ca=$STATE/tls/ca.crt" "--ssl-cert=$STATE/tls/server.crt" "--ssl-key=$STATE/tls/server.key"
}

# A login that needs a client certificate signed by the test CA, on each server.
create_tls_users() {
  PGDB_TARGET=$TEST_DB pg_psql -c "CREATE ROLE $TLS_CERT_USER LOGIN" \
    -c "GRANT CONNECT ON DATABASE $TEST_DB TO $TLS_CERT_USER"
  my_client -e "CREATE USER '$TLS_CERT_USER'@'%' REQUIRE X509;
GRANT SELECT ON $TEST_DB.* TO '$TLS_CERT_USER'@'%';
FLUSH PRIVILEGES;"
}

# ---- OpenSSH --------------------------------------------------------------------------------
# An SSH server of our own (never the system's service) for the tunnel tests: sshd on a free
# loopback port with a host key made for this run, and one login made for this run (a system
# account, which sshd needs for passwords; no shell, removed again by `stop`) that signs in
# by password or by either of two keys, one of them locked by a passphrase. It forwards only
# to the test PostgreSQL and MariaDB.

stop_sshd() {
  local dir=$1 pid user
  if [ -f "$dir/ssh/sshd.pid" ]; then
    pid=$(cat "$dir/ssh/sshd.pid" 2>/dev/null || true)
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
    fi
  fi
  if [ -f "$dir/ssh/user" ]; then
    user=$(cat "$dir/ssh/user")
    # Only the accounts this script makes, known by their prefix.
    case "$user" in vt_ssh_*) userdel "$user" >/dev/null 2>&1 || true ;; esac
  fi
}

start_sshd() {
  [ -x /usr/sbin/sshd ] || die "sshd not found (install openssh-server)"
  command -v ssh-keygen >/dev/null || die "ssh-keygen not found (install openssh-client)"
  mkdir -p "$STATE/ssh" /run/sshd
  chmod 700 "$STATE/ssh"
  SSH_USER="vt_ssh_$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
  SSH_PASSWORD="ssh:$(od -An -N9 -tx1 /dev/urandom | tr -d ' \n')@ +"
  SSH_PASSPHRASE="phrase $(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
  echo "$SSH_USER" > "$STATE/ssh/user"
  useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$SSH_USER"
  printf '%s:%s\n' "$SSH_USER" "$SSH_PASSWORD" | chpasswd

  ssh-keygen -q -t ed25519 -N '' -C veltrano-test-host -f "$STATE/ssh/host_ed25519"
  ssh-keygen -q -t ed25519 -N '' -C veltrano-test-user -f "$STATE/ssh/id_ed25519"
  ssh-keygen -q -t ed25519 -N "$SSH_PASSPHRASE" -C veltrano-test-locked -f "$STATE/ssh/id_locked"
  cat "$STATE/ssh/id_ed25519.pub" "$STATE/ssh/id_locked.pub" > "$STATE/ssh/authorized_keys"
  chmod 711 "$STATE/ssh"
  SSH_HOST_FINGERPRINT=$(ssh-keygen -l -E sha256 -f "$STATE/ssh/host_ed25519.pub" | awk '{print $2}')

  local attempt up
  for attempt in 1 2 3 4 5; do
    SSH_PORT=$(free_port)
    cat > "$STATE/ssh/sshd_config" <<EOF
Port $SSH_PORT
ListenAddress 127.0.0.1
HostKey $STATE/ssh/host_ed25519
PidFile $STATE/ssh/sshd.pid
AuthorizedKeysFile $STATE/ssh/authorized_keys
StrictModes no
UsePAM no
PubkeyAuthentication yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
PermitRootLogin no
AllowUsers $SSH_USER
AllowTcpForwarding local
PermitOpen 127.0.0.1:$PG_PORT 127.0.0.1:$MY_PORT
PermitTTY no
X11Forwarding no
AllowAgentForwarding no
LogLevel VERBOSE
EOF
    setsid /usr/sbin/sshd -D -f "$STATE/ssh/sshd_config" -E "$STATE/ssh/sshd.log" </dev/null >/dev/null 2>&1 &
    echo "$!" > "$STATE/ssh/sshd.pid"
    up=0
    for _ in $(seq 1 100); do
      kill -0 "$(cat "$STATE/ssh/sshd.pid")" 2>/dev/null || break
      if (exec 3<>"/dev/tcp/127.0.0.1/$SSH_PORT") 2>/dev/null; then up=1; break; fi
      sleep 0.1
    done
    [ "$up" = 1 ] && break
    log "sshd did not start on port $SSH_PORT (attempt $attempt)"
    tail -n 5 "$STATE/ssh/sshd.log" >&2 || true
    [ "$attempt" -lt 5 ] || die "sshd failed to start"
  done
}

# ---- start ----------------------------------------------------------------------------------

shq() {
  # The value in single quotes for a shell `export` line.
  printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
}

cmd_start() {
  [ "$(id -u)" -eq 0 ] || die "must run as root (the servers run as postgres and root)"
  cmd_stop   # a second start replaces the first run's servers

  STATE=$(mktemp -d "${TMPDIR:-/tmp}/veltrano-test-db.XXXXXX")
  chmod 755 "$STATE"
  touch "$STATE/.veltrano-test-db"
  # Record the folder at once, so that `stop` can clean up after a start that fails half-way.
  echo "export VELTRANO_TEST_DB_DIR=$(shq "$STATE")" > "$env_file"

  PG_SUPER_PASSWORD=$(random_secret)
  MY_ADMIN_PASSWORD=$(random_secret)
  # Whatever fails from here on (die, or a command under set -e) leaves nothing behind.
  trap 'log "start failed; cleaning up"; cmd_stop' EXIT
  # Standard output carries only the export lines below.
  make_test_certs
  start_postgres >&2
  start_mariadb >&2
  create_tls_users >&2
  start_sshd >&2

  local tmp="$env_file.tmp.$$"
  {
    echo "export VELTRANO_TEST_DB_DIR=$(shq "$STATE")"
    echo "export VELTRANO_TEST_PG_HOST=127.0.0.1"
    echo "export VELTRANO_TEST_PG_PORT=$PG_PORT"
    echo "export VELTRANO_TEST_PG_USER=$(shq "$TEST_USER")"
    echo "export VELTRANO_TEST_PG_PASSWORD=$(shq "$TEST_PASSWORD")"
    echo "export VELTRANO_TEST_PG_DB=$(shq "$TEST_DB")"
    echo "export VELTRANO_TEST_PG_SUPERUSER=postgres"
    echo "export VELTRANO_TEST_PG_SUPERPASSWORD=$(shq "$PG_SUPER_PASSWORD")"
    echo "export VELTRANO_TEST_PG_CTL_DATADIR=$(shq "$STATE/pg/data")"
    echo "export VELTRANO_TEST_PG_BINDIR=$(shq "$PG_BIN")"
    echo "export VELTRANO_TEST_MYSQL_HOST=127.0.0.1"
    echo "export VELTRANO_TEST_MYSQL_PORT=$MY_PORT"
    echo "export VELTRANO_TEST_MYSQL_USER=$(shq "$TEST_USER")"
    echo "export VELTRANO_TEST_MYSQL_PASSWORD=$(shq "$TEST_PASSWORD")"
    echo "export VELTRANO_TEST_MYSQL_DB=$(shq "$TEST_DB")"
    echo "export VELTRANO_TEST_MYSQL_ROOT_USER=veltrano_admin"
    echo "export VELTRANO_TEST_MYSQL_ROOT_PASSWORD=$(shq "$MY_ADMIN_PASSWORD")"
    echo "export VELTRANO_TEST_MYSQL_SOCKET=$(shq "$STATE/mysql/mysql.sock")"
    echo "export VELTRANO_TEST_TLS_DIR=$(shq "$STATE/tls")"
    echo "export VELTRANO_TEST_TLS_CERT_USER=$(shq "$TLS_CERT_USER")"
    echo "export VELTRANO_TEST_TLS_OTHER_HOST=$(shq "$TLS_OTHER_ADDR")"
    echo "export VELTRANO_TEST_SSH_HOST=127.0.0.1"
    echo "export VELTRANO_TEST_SSH_PORT=$SSH_PORT"
    echo "export VELTRANO_TEST_SSH_USER=$(shq "$SSH_USER")"
    echo "export VELTRANO_TEST_SSH_PASSWORD=$(shq "$SSH_PASSWORD")"
    echo "export VELTRANO_TEST_SSH_KEY=$(shq "$STATE/ssh/id_ed25519")"
    echo "export VELTRANO_TEST_SSH_LOCKED_KEY=$(shq "$STATE/ssh/id_locked")"
    echo "export VELTRANO_TEST_SSH_PASSPHRASE=$(shq "$SSH_PASSPHRASE")"
    echo "export VELTRANO_TEST_SSH_HOST_KEY=$(shq "$SSH_HOST_FINGERPRINT")"
  } > "$tmp"
  chmod 600 "$tmp"
  mv "$tmp" "$env_file"
  trap - EXIT
  cat "$env_file"
  log "PostgreSQL on 127.0.0.1:$PG_PORT, MariaDB on 127.0.0.1:$MY_PORT, sshd on 127.0.0.1:$SSH_PORT; settings in $env_file"
}

case "${1:-}" in
  start) cmd_start ;;
  stop) cmd_stop ;;
  *) echo "usage: $0 start|stop [ENV_FILE]" >&2; exit 2 ;;
esac
