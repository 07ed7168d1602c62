#!/usr/bin/env bash
# Wine for windows-check.sh (sourced): one prefix kept in the build folder, and a
# test HTTPS server as a native process on the loopback that wine shares
# (https_server.py, with a CA and a certificate that openssl makes).
#   wine_prefix DIR         makes the prefix at DIR once and exports WINEPREFIX
#   wine_stop               ends the prefix's wineserver
#   test_server_start DIR   a CA, a certificate for localhost and the server on the
#                           files of DIR/served; exports what the tests read
#   test_server_stop

wine_prefix() {  # dir
  local dir=$1
  # Quiet, no Mono or Gecko installers; the display is display_start's.
  export WINEPREFIX=$dir WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [ -f "$dir/made.stamp" ] && return 0
  rm -rf "$dir"
  "$wine" wineboot --init > "$dir.log" 2>&1 || { cat "$dir.log" >&2; fail "wine could not make its prefix"; }
  "$wineserver" -w
  rm -f "$dir.log"
  touch "$dir/made.stamp"
}

xvfb_pid=""

# A virtual display of our own for wine's windows: the Windows face's tests drive
# them, and wine's desktop process serves a prefix on the display it started on.
display_start() {
  local n=90
  while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp > /dev/null 2>&1 &
  xvfb_pid=$!
  local tries=0
  until [ -e "/tmp/.X11-unix/X$n" ]; do
    kill -0 "$xvfb_pid" 2> /dev/null || fail "Xvfb did not start on :$n"
    tries=$((tries + 1))
    [ "$tries" -lt 100 ] || fail "Xvfb opened no socket for :$n"
    sleep 0.1
  done
  export DISPLAY=":$n"
  unset WAYLAND_DISPLAY
}

display_stop() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2> /dev/null || true
  xvfb_pid=""
}

wine_stop() {
  [ -n "${WINEPREFIX:-}" ] && "$wineserver" -k 2> /dev/null || true
}

# A Unix path as the Windows programs under wine see it.
windows_path() {
  local path
  path=$(cd "$1" && pwd)
  echo "Z:${path//\//\\}"
}

test_server_pid=""

test_server_start() {  # dir
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir/served"
  (
    cd "$dir"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 \
      -subj "/CN=Tavrin test CA" -addext basicConstraints=critical,CA:TRUE \
      -addext keyUsage=critical,keyCertSign,cRLSign
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr -subj "/CN=localhost"
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile server.ext
  ) > "$dir/openssl.log" 2>&1 || { cat "$dir/openssl.log" >&2; fail "making the test server's certificates failed"; }
  python3 "$top/scripts/windows/https_server.py" "$dir/served" "$dir/server.pem" "$dir/server.key" \
    > "$dir/server.log" 2>&1 &
  test_server_pid=$!
  local port="" tries=0
  while [ -z "$port" ]; do
    port=$(sed -n 's/^ACCEPT .*:\([0-9][0-9]*\)$/\1/p' "$dir/server.log")
    kill -0 "$test_server_pid" 2> /dev/null || { cat "$dir/server.log" >&2; fail "the test server did not start"; }
    tries=$((tries + 1))
    [ "$tries" -lt 100 ] || fail "the test server named no port"
    [ -n "$port" ] || sleep 0.1
  done
  export TAVRIN_TEST_HTTPS_URL="https://localhost:$port"
  TAVRIN_TEST_HTTPS_FOLDER=$(windows_path "$dir/served")
  TAVRIN_TEST_HTTPS_ROOTS="$(windows_path "$dir")\\ca.pem"
  export TAVRIN_TEST_HTTPS_FOLDER TAVRIN_TEST_HTTPS_ROOTS
}

test_server_stop() {
  [ -n "$test_server_pid" ] && kill "$test_server_pid" 2> /dev/null || true
  test_server_pid=""
}
