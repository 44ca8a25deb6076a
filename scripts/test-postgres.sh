# Sourced by scripts/test.sh: a throwaway PostgreSQL cluster for the cloud
# tests. yelk_test_cluster_start makes one in a temporary folder (initdb),
# listening on 127.0.0.1 only at a free port, with password authentication;
# it creates the role "yelk_test" (may create databases and roles), writes
# the passwords into a password file of its own and exports PGPASSFILE and
# YELK_TEST_PG_URI for the tests. The server offers TLS with a certificate
# for "localhost" and 127.0.0.1 signed by a certificate authority made for
# the run, whose certificate YELK_TEST_PG_CA names. yelk_test_cluster_stop
# stops the server and removes the folder. PostgreSQL refuses to run as
# root, so as root the server runs as "nobody".

yelk_test_cluster_start() {
  local bin
  bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
  if [ -z "$bin" ] || [ ! -x "$bin/initdb" ]; then
    echo "test: no PostgreSQL server programs found; the PostgreSQL cloud tests are skipped" >&2
    return 0
  fi
  YELK_PG_BIN=$bin
  YELK_PG_DIR=$(mktemp -d "${TMPDIR:-/tmp}/yelk-pg.XXXXXX")
  YELK_PG_AS=()
  if [ "$(id -u)" -eq 0 ]; then
    chown nobody "$YELK_PG_DIR"
    YELK_PG_AS=(runuser -u nobody --)
  fi
  local admin_password test_password
  admin_password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  test_password=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  (umask 077; printf '%s\n' "$admin_password" > "$YELK_PG_DIR/admin-password")
  [ "$(id -u)" -eq 0 ] && chown nobody "$YELK_PG_DIR/admin-password"
  "${YELK_PG_AS[@]}" "$bin/initdb" -D "$YELK_PG_DIR/data" -U yelk_admin --pwfile="$YELK_PG_DIR/admin-password" \
    --auth=scram-sha-256 --encoding=UTF8 --locale=C.UTF-8 >"$YELK_PG_DIR/initdb.log" 2>&1 \
    || { cat "$YELK_PG_DIR/initdb.log" >&2; return 1; }
  rm -f "$YELK_PG_DIR/admin-password"
  mkdir -p "$YELK_PG_DIR/socket"
  [ "$(id -u)" -eq 0 ] && chown nobody "$YELK_PG_DIR/socket"
  local tls="$YELK_PG_DIR/tls"
  mkdir -p "$tls"
  { openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Yelk test authority" \
      -keyout "$tls/ca.key" -out "$tls/ca.crt" \
    && openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout "$tls/server.key" -out "$tls/server.csr" \
    && openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.crt" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
      -extfile <(printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n') -out "$tls/server.crt"; } \
    >"$YELK_PG_DIR/tls.log" 2>&1 || { cat "$YELK_PG_DIR/tls.log" >&2; return 1; }
  rm -f "$tls/ca.key" "$tls/server.csr"
  chmod 600 "$tls/server.key"
  [ "$(id -u)" -eq 0 ] && chown nobody "$tls/server.key"
  # A free port: one nothing answers on; another taker between the look and
  # the start makes the start fail, and the next port is tried.
  local attempt port=""
  for attempt in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then continue; fi
    if "${YELK_PG_AS[@]}" "$bin/pg_ctl" -D "$YELK_PG_DIR/data" -l "$YELK_PG_DIR/server.log" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$YELK_PG_DIR/socket -c fsync=off -c max_connections=300 -c ssl=on -c ssl_cert_file=$tls/server.crt -c ssl_key_file=$tls/server.key" \
        start >/dev/null; then
      YELK_PG_PORT=$port
      break
    fi
  done
  if [ -z "${YELK_PG_PORT:-}" ]; then
    echo "test: the PostgreSQL test cluster did not start:" >&2
    cat "$YELK_PG_DIR/server.log" >&2 || true
    return 1
  fi
  export PGPASSFILE="$YELK_PG_DIR/pgpass"
  (umask 077; printf '127.0.0.1:%s:*:yelk_admin:%s\n127.0.0.1:%s:*:yelk_test:%s\n' \
    "$YELK_PG_PORT" "$admin_password" "$YELK_PG_PORT" "$test_password" > "$PGPASSFILE")
  # The password goes in on standard input, never on a command line.
  "$bin/psql" -X -q -v ON_ERROR_STOP=1 "postgresql://yelk_admin@127.0.0.1:$YELK_PG_PORT/postgres" <<SQL
CREATE ROLE yelk_test LOGIN CREATEDB CREATEROLE PASSWORD '$test_password';
GRANT pg_signal_backend TO yelk_test;
SQL
  export YELK_TEST_PG_URI="postgresql://yelk_test@127.0.0.1:$YELK_PG_PORT/postgres"
  export YELK_TEST_PG_CA="$tls/ca.crt"
}

yelk_test_cluster_stop() {
  if [ -n "${YELK_PG_DIR:-}" ] && [ -d "$YELK_PG_DIR" ]; then
    if [ -n "${YELK_PG_PORT:-}" ]; then
      "${YELK_PG_AS[@]}" "$YELK_PG_BIN/pg_ctl" -D "$YELK_PG_DIR/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$YELK_PG_DIR"
  fi
}
