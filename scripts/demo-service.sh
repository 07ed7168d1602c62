# shellcheck shell=bash
# The demo firmware service for scripts/run.sh (sourced, not run).
#
# start_demo_service TOP BUILD starts the service on 127.0.0.1, points the program
# at it through TAVRIN_RELEASES_URL, TAVRIN_COMMON_URL and TAVRIN_CA_FILE, puts the
# demo file for the local load at run/demo-firmware.bin and stops the service when
# the calling script ends (also on Ctrl-C). Its certificate, port file and request
# log are in run/demo/.
#
# The program's cache (run/Data/Github/) must not mix the two repositories: while
# the demo runs, the real repository's cached documents wait in run/demo/ and come
# back with leave_demo_cache TOP. The demo's own documents are dropped at every
# start, since they name the port of a service that is gone.

demo_documents=(releases.json common)

# Sets the cache aside for the demo, once, and drops a previous demo's documents.
enter_demo_cache() {
  local store="$1/run/Data/Github" aside="$1/run/demo/real-repository-cache"
  if [ ! -e "$aside/.in-use" ]; then
    mkdir -p "$aside"
    for doc in "${demo_documents[@]}"; do
      if [ -e "$store/$doc" ]; then mv -f "$store/$doc" "$aside/$doc"; fi
    done
    touch "$aside/.in-use"
  fi
  for doc in "${demo_documents[@]}"; do rm -f "$store/$doc"; done
}

# Puts the real repository's cached documents back after a demo.
leave_demo_cache() {
  local store="$1/run/Data/Github" aside="$1/run/demo/real-repository-cache"
  [ -e "$aside/.in-use" ] || return 0
  for doc in "${demo_documents[@]}"; do
    rm -f "$store/$doc"
    if [ -e "$aside/$doc" ]; then mkdir -p "$store" && mv -f "$aside/$doc" "$store/$doc"; fi
  done
  rm -f "$aside/.in-use"
}

demo_service_pid=""

stop_demo_service() {
  if [ -n "$demo_service_pid" ]; then
    kill -TERM "$demo_service_pid" 2>/dev/null || true
    wait "$demo_service_pid" 2>/dev/null || true
    demo_service_pid=""
  fi
}

start_demo_service() {
  local top="$1" build="$2"
  local service="$top/$build/demo/tavrin-demo-service" folder="$top/run/demo"
  local firmware="$top/$build/demo/firmware" port_file="$top/run/demo/demo-service.port"
  if [ ! -x "$service" ]; then
    echo "No demo firmware service in the build; the program uses the real firmware repository." >&2
    return 0
  fi
  mkdir -p "$folder"
  rm -f "$port_file"
  "$service" --run-folder "$folder" --firmware "$firmware" > "$folder/service.log" 2>&1 &
  demo_service_pid=$!
  trap stop_demo_service EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  # The service writes its port only once it listens.
  local tries=0
  while [ ! -s "$port_file" ]; do
    if ! kill -0 "$demo_service_pid" 2>/dev/null || [ "$tries" -ge 200 ]; then
      stop_demo_service
      echo "The demo firmware service did not start (run/demo/service.log says why):" >&2
      sed 's/^/  /' "$folder/service.log" >&2
      echo "The program uses the real firmware repository." >&2
      leave_demo_cache "$top"
      return 0
    fi
    tries=$((tries + 1))
    sleep 0.05
  done
  local port
  port=$(cat "$port_file")
  enter_demo_cache "$top"
  export TAVRIN_RELEASES_URL="https://127.0.0.1:$port/repos/tavrin/tavrin-vtx/releases"
  export TAVRIN_COMMON_URL="https://127.0.0.1:$port/tavrin/tavrin-vtx/main/src/common.h"
  export TAVRIN_CA_FILE="$folder/demo-service.crt"
  if [ ! -e "$top/run/demo-firmware.bin" ]; then
    cp "$firmware/demo-firmware.bin" "$top/run/demo-firmware.bin"
  fi
  echo "Firmware repository: the demo service on https://127.0.0.1:$port (log: run/demo/service.log)"
  echo "Demo file for Load Firmawre(Local): run/demo-firmware.bin"
}
