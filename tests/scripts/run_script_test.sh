#!/usr/bin/env bash
# scripts/run.sh's care of the adapter library run/dll/CH341DLL.DLL, for each thing
# that can stand there: the script runs in a copy of the project's scripts with a
# stand-in program and a stand-in virtual programmer, and what stands in run/dll/
# afterwards, and what any link there pointed to, is checked.
#   tests/scripts/run_script_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$(cd "$1" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-run-script-test-XXXXXX")
trap 'rm -rf "$work"' EXIT

failures=0
fail() { echo "FAIL $case_name: $*"; failures=$((failures + 1)); }
expect_file() {  # expect_file PATH CONTENT: a regular file (not a link) holding CONTENT
  if [ -L "$1" ] || [ ! -f "$1" ]; then
    fail "$1 is not a plain file"
  elif [ "$(cat "$1")" != "$2" ]; then
    fail "$1 holds '$(cat "$1")', not '$2'"
  fi
}
expect_link() {  # expect_link PATH TARGET
  if [ ! -L "$1" ] || [ "$(readlink "$1")" != "$2" ]; then fail "$1 is no longer the link to $2"; fi
}
checksum() { printf '%s' "$1" | sha256sum | cut -d' ' -f1; }

# A project folder as run.sh sees it: its scripts, a built program that only tells
# where it ran, and the build's virtual programmer.
make_project() {
  local top=$1
  mkdir -p "$top/scripts" "$top/build/app" "$top/build/simulator" "$top/run/dll"
  cp "$source_dir/scripts/run.sh" "$source_dir/scripts/demo-service.sh" "$top/scripts/"
  cat > "$top/build/app/TavrinVTXProgrammer" <<'PROGRAM'
#!/bin/sh
echo "program ran in $(pwd)"
PROGRAM
  chmod 755 "$top/build/app/TavrinVTXProgrammer"
  printf '%s' "virtual programmer, this build" > "$top/build/simulator/libvtxsim.so"
  echo "$top/build/simulator/libvtxsim.so" > "$top/build/virtual-programmer.txt"
}

new_virtual="virtual programmer, this build"
old_virtual="virtual programmer, an older build"
users="the user's own library"

# Each case plants something at run/dll/CH341DLL.DLL (and its marker), runs the
# script, and checks what stands there afterwards.
run_case() {  # run_case NAME PLANT CHECK
  case_name=$1
  top="$work/$case_name"
  outside="$work/$case_name-outside"
  mkdir -p "$outside"
  make_project "$top"
  dll="$top/run/dll"
  lib="$dll/CH341DLL.DLL"
  "$2"
  output=$(cd "$top" && env -u TAVRIN_ADAPTER -u TAVRIN_RELEASES_URL -u TAVRIN_COMMON_URL \
    QT_QPA_PLATFORM=offscreen TAVRIN_DEMO=off scripts/run.sh build 2>&1)
  status=$?
  [ "$status" -eq 0 ] || fail "run.sh ended with status $status: $output"
  grep -q "program ran in $top/run" <<<"$output" || fail "the program did not run: $output"
  "$3"
  [ -z "$(find "$dll" -name 'CH341DLL.DLL.*' -o -name '.virtual-programmer.*')" ] ||
    fail "a temporary file was left in run/dll/"
}

expect_virtual_programmer() {
  expect_file "$lib" "$new_virtual"
  expect_file "$dll/.virtual-programmer" "$(checksum "$new_virtual")"
  grep -q "Adapter: the virtual programmer" <<<"$output" || fail "no word of the virtual programmer: $output"
}
expect_users_library() {
  grep -q "Adapter: the library in run/dll/CH341DLL.DLL" <<<"$output" || fail "no word of the user's library: $output"
}

plant_nothing() { :; }
check_nothing() { expect_virtual_programmer; }

plant_dangling_link() { ln -s "$outside/gone.so" "$lib"; }
check_dangling_link() {
  expect_virtual_programmer
  if [ -e "$outside/gone.so" ]; then fail "the dangling link's target was made"; fi
}

plant_link_to_marked() {
  printf '%s' "$old_virtual" > "$outside/copy.so"
  checksum "$old_virtual" > "$dll/.virtual-programmer"
  ln -s "$outside/copy.so" "$lib"
}
check_link_to_marked() {
  expect_virtual_programmer
  expect_file "$outside/copy.so" "$old_virtual"
}

plant_link_to_users() {
  printf '%s' "$users" > "$outside/vendor.so"
  checksum "$old_virtual" > "$dll/.virtual-programmer"
  ln -s "$outside/vendor.so" "$lib"
}
check_link_to_users() {
  expect_link "$lib" "$outside/vendor.so"
  expect_file "$outside/vendor.so" "$users"
  expect_users_library
}

plant_users() {
  printf '%s' "$users" > "$lib"
  checksum "$old_virtual" > "$dll/.virtual-programmer"
}
check_users() {
  expect_file "$lib" "$users"
  expect_file "$dll/.virtual-programmer" "$(checksum "$old_virtual")"
  expect_users_library
}

plant_old_copy() {
  printf '%s' "$old_virtual" > "$lib"
  checksum "$old_virtual" > "$dll/.virtual-programmer"
}
check_old_copy() { expect_virtual_programmer; }

# A link at the marker's name is replaced too, never written through.
plant_marker_link() {
  printf '%s' "$old_virtual" > "$lib"
  printf '%s' "$(checksum "$old_virtual")" > "$outside/marker"
  ln -s "$outside/marker" "$dll/.virtual-programmer"
}
check_marker_link() {
  expect_virtual_programmer
  expect_file "$outside/marker" "$(checksum "$old_virtual")"
}

for name in nothing dangling_link link_to_marked link_to_users users old_copy marker_link; do
  before=$failures
  run_case "$name" "plant_$name" "check_$name"
  [ "$failures" -eq "$before" ] && echo "ok   $name"
done

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
