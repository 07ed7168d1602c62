#!/usr/bin/env bash
# Prepares the working folder run/ and starts the program there.
#
# run/dll/CH341DLL.DLL is the adapter library the program loads. When the folder
# holds none, the virtual programmer from the build is put there (and kept up to
# date on later runs); a library put there by hand is never touched.
# With TAVRIN_ADAPTER=usb the virtual programmer is taken away instead, so that a
# real CH341A is reached through the program's built-in USB driver.
#
# With the virtual programmer the demo firmware service stands in for the firmware
# repository (see scripts/demo-service.sh), so the whole flow works offline. A real
# adapter, TAVRIN_DEMO=off, or TAVRIN_RELEASES_URL / TAVRIN_COMMON_URL set by hand
# leave the program on the real repository (or on the one those name).
#
# Further arguments are a command for the program (scripts/run.sh build detect): it
# runs in the same folder with the same adapter and repository, needs no display,
# and has standard output to itself (this script's own lines go to standard error).
set -euo pipefail
build=${1:-build}
[ $# -gt 0 ] && shift
command_args=("$@")
exec 3>&1
[ ${#command_args[@]} -gt 0 ] && exec 1>&2
top=$(cd "$(dirname "$0")/.." && pwd)
exe="$top/$build/app/TavrinVTXProgrammer"
if [ ! -x "$exe" ]; then
  echo "The program is not built yet: $exe" >&2
  exit 1
fi

if [ ${#command_args[@]} -eq 0 ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] &&
   [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'MSG'
No display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the window cannot be shown.
Start the program under a virtual X server instead:

    xvfb-run -a make run

or run it from a desktop session.
MSG
  exit 1
fi

dll="$top/run/dll"
lib="$dll/CH341DLL.DLL"
# The checksum of the copy this script made; a library that differs from it was put
# there by someone else.
marker="$dll/.virtual-programmer"
ours() { [ -f "$marker" ] && [ "$(sha256sum < "$lib" | cut -d' ' -f1)" = "$(cat "$marker")" ]; }
# Writes standard input to FILE with MODE in one step: into a fresh file beside it,
# renamed over it, so that a link at FILE is replaced itself and the file it points
# to is never written.
write_replacing() {  # write_replacing FILE MODE < content
  local part
  part=$(mktemp "$1.XXXXXX") || return 1
  if cat > "$part" && chmod "$2" "$part" && mv -f -T "$part" "$1"; then return 0; fi
  rm -f "$part"
  return 1
}
mkdir -p "$dll"
adapter=library
if [ "${TAVRIN_ADAPTER:-}" = "usb" ]; then
  if [ -e "$lib" ] && ! ours; then
    echo "Adapter: the library in run/dll/CH341DLL.DLL (remove it to use the built-in USB driver)"
  else
    rm -f "$lib" "$marker"
    adapter=usb
    echo "Adapter: a real CH341A through the built-in USB driver"
  fi
elif [ ! -e "$lib" ] || ours; then
  list="$top/$build/virtual-programmer.txt"
  sim=""
  [ -f "$list" ] && sim=$(head -n 1 "$list")
  if [ -n "$sim" ] && [ -f "$sim" ]; then
    if [ -L "$lib" ]; then
      echo "run/dll/CH341DLL.DLL was a link to $(readlink "$lib"); the virtual programmer takes the link's place"
    fi
    mode=$(stat -c %a "$sim")
    write_replacing "$lib" "$mode" < "$sim"
    sha256sum < "$sim" | cut -d' ' -f1 | write_replacing "$marker" 644
    adapter=virtual
    echo "Adapter: the virtual programmer (run/dll/CH341DLL.DLL)"
  else
    adapter=none
    echo "No virtual programmer in the build; the adapter stays absent." >&2
  fi
else
  echo "Adapter: the library in run/dll/CH341DLL.DLL"
fi

# The virtual transmitter keeps its flash between runs in this file.
export VTXSIM_FLASH_FILE="${VTXSIM_FLASH_FILE:-$top/run/virtual-vtx-flash.bin}"

# shellcheck source=scripts/demo-service.sh
. "$top/scripts/demo-service.sh"
if [ "$adapter" = virtual ] && [ "${TAVRIN_DEMO:-on}" != off ] &&
   [ -z "${TAVRIN_RELEASES_URL:-}" ] && [ -z "${TAVRIN_COMMON_URL:-}" ]; then
  start_demo_service "$top" "$build"
else
  leave_demo_cache "$top"
  if [ -n "${TAVRIN_RELEASES_URL:-}${TAVRIN_COMMON_URL:-}" ]; then
    echo "Firmware repository: as TAVRIN_RELEASES_URL and TAVRIN_COMMON_URL say"
  else
    echo "Firmware repository: the real one on GitHub"
  fi
fi

cd "$top/run"
status=0
"$exe" ${command_args[@]+"${command_args[@]}"} >&3 || status=$?
exit "$status"
