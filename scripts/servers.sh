# Starts and stops throw-away MariaDB and PostgreSQL servers and the
# project's local script service and upload collector, all on loopback.
# shellcheck shell=bash

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

wait_for() { # seconds command...
  local n=$1; shift
  for _ in $(seq 1 $((n * 5))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.2
  done
  return 1
}

SERVERS_DIR=""

start_mariadb() {
  local dir="$SERVERS_DIR/mariadb"
  mkdir -p "$dir/data"
  QV_MYSQL_PORT=$(free_port)
  local user_opt=()
  [ "$(id -u)" -eq 0 ] && user_opt=(--user=root)
  mariadb-install-db --no-defaults --datadir="$dir/data" "${user_opt[@]}" \
    --auth-root-authentication-method=normal --skip-test-db >"$dir/install.log" 2>&1 \
    || { cat "$dir/install.log"; echo "MariaDB: install-db failed" >&2; return 1; }
  mariadbd --no-defaults --datadir="$dir/data" "${user_opt[@]}" --socket="$dir/sock" \
    --port="$QV_MYSQL_PORT" --bind-address=127.0.0.1 --pid-file="$dir/pid" \
    --log-error="$dir/error.log" --skip-name-resolve --character-set-server=utf8mb4 \
    --innodb-buffer-pool-size=128M >/dev/null 2>&1 &
  if ! wait_for 60 mariadb --no-defaults -uroot --socket="$dir/sock" -e 'select 1'; then
    cat "$dir/error.log" >&2; echo "MariaDB did not start" >&2; return 1
  fi
  QV_MYSQL_HOST=127.0.0.1
  QV_MYSQL_USER=qvtest
  QV_MYSQL_PASSWORD="pw-$RANDOM$RANDOM"
  QV_MYSQL_DATABASE=qvtest
  mariadb --no-defaults -uroot --socket="$dir/sock" <<SQL
CREATE DATABASE qvtest CHARACTER SET utf8mb4;
CREATE USER 'qvtest'@'127.0.0.1' IDENTIFIED BY '$QV_MYSQL_PASSWORD';
CREATE USER 'qvtest'@'localhost' IDENTIFIED BY '$QV_MYSQL_PASSWORD';
GRANT ALL ON *.* TO 'qvtest'@'127.0.0.1';
GRANT ALL ON *.* TO 'qvtest'@'localhost';
FLUSH PRIVILEGES;
SQL
  QV_MYSQL_SOCKET="$dir/sock"
  export QV_MYSQL_HOST QV_MYSQL_PORT QV_MYSQL_USER QV_MYSQL_PASSWORD QV_MYSQL_DATABASE QV_MYSQL_SOCKET
  echo "MariaDB on 127.0.0.1:$QV_MYSQL_PORT"
}

stop_mariadb() {
  local dir="$SERVERS_DIR/mariadb"
  [ -f "$dir/pid" ] || return 0
  local pid; pid=$(cat "$dir/pid" 2>/dev/null)
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
}

PG_BIN=""
pg_run() { # runs a PostgreSQL tool as the postgres user when we are root
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

start_postgres() {
  local dir="$SERVERS_DIR/postgres"
  PG_BIN=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -n 1)
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
  QV_PG_PORT=$(free_port)
  QV_PG_HOST=127.0.0.1
  QV_PG_USER=qvtest
  QV_PG_PASSWORD="pw-$RANDOM$RANDOM"
  QV_PG_DATABASE=qvtest
  local pwfile="$dir/pw"
  echo "$QV_PG_PASSWORD" >"$pwfile"
  [ "$(id -u)" -eq 0 ] && chown postgres "$pwfile"
  pg_run "$PG_BIN/initdb" -D "$dir/data" -U qvtest --pwfile="$pwfile" -A scram-sha-256 -E UTF8 --locale=C.UTF-8 \
    >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; echo "PostgreSQL: initdb failed" >&2; return 1; }
  pg_run "$PG_BIN/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
    -o "-p $QV_PG_PORT -k $dir -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null \
    || { cat "$dir/server.log" >&2; echo "PostgreSQL did not start" >&2; return 1; }
  PGPASSWORD="$QV_PG_PASSWORD" psql -h 127.0.0.1 -p "$QV_PG_PORT" -U qvtest -d postgres -qc 'CREATE DATABASE qvtest' \
    || { echo "PostgreSQL: cannot create the test database" >&2; return 1; }
  export QV_PG_HOST QV_PG_PORT QV_PG_USER QV_PG_PASSWORD QV_PG_DATABASE
  echo "PostgreSQL on 127.0.0.1:$QV_PG_PORT"
}

stop_postgres() {
  local dir="$SERVERS_DIR/postgres"
  [ -n "$PG_BIN" ] && [ -d "$dir/data" ] || return 0
  pg_run "$PG_BIN/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
}

start_servers() {
  SERVERS_DIR=$(mktemp -d /tmp/qv-servers.XXXXXX)
  chmod 755 "$SERVERS_DIR"
  start_mariadb && start_postgres
}

stop_servers() {
  [ -n "$SERVERS_DIR" ] || return 0
  stop_postgres
  stop_mariadb
  rm -rf "$SERVERS_DIR"
  SERVERS_DIR=""
}
