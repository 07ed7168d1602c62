#!/usr/bin/env bash
# Checks the Debian package as users get it, without installing it on this machine:
# its files and control fields, lintian, the menu entry, and the launcher run from
# the extracted tree with a home folder of its own; then that `make install` lays
# out the same tree.
#   tests/package/package_test.sh BUILD_DIR     (the folder `make package` built in)
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
name=tavrin-vtx-programmer
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/${name}_${version}_$(dpkg --print-architecture).deb"

work=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-package-test-XXXXXX")
started=()
cleanup() {
  for pid in "${started[@]}"; do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
same() {  # same EXPECTED ACTUAL: prints both when they differ
  [ "$1" = "$2" ] && return 0
  diff <(printf '%s\n' "$1") <(printf '%s\n' "$2") | sed 's/^/     /'
  return 1
}
has() { grep -q -- "$2" <<<"$1" || { echo "     missing '$2' in:"; sed 's/^/     | /' <<<"$1"; return 1; }; }

[ -f "$deb" ] || { echo "FAIL no package at $deb"; exit 1; }
echo "Package: $deb ($(stat -c %s "$deb") bytes)"

# --- Files -------------------------------------------------------------------------
expected_files="-rwxr-xr-x ./usr/bin/$name
-rwxr-xr-x ./usr/lib/$name/TavrinVTXProgrammer
-rw-r--r-- ./usr/lib/$name/libvtxsim.so
-rw-r--r-- ./usr/lib/udev/rules.d/70-tavrin-ch341.rules
-rw-r--r-- ./usr/share/applications/$name.desktop
-rw-r--r-- ./usr/share/bash-completion/completions/$name
-rw-r--r-- ./usr/share/doc/$name/README.md
-rw-r--r-- ./usr/share/doc/$name/changelog.gz
-rw-r--r-- ./usr/share/doc/$name/copyright
-rw-r--r-- ./usr/share/doc/$name/docs/failure-box.png
-rw-r--r-- ./usr/share/doc/$name/docs/menu.png
-rw-r--r-- ./usr/share/doc/$name/docs/screenshot.png
-rw-r--r-- ./usr/share/doc/$name/docs/update-progress.png
-rw-r--r-- ./usr/share/doc/$name/docs/windows-face.png
-rw-r--r-- ./usr/share/icons/hicolor/128x128/apps/$name.png
-rw-r--r-- ./usr/share/icons/hicolor/16x16/apps/$name.png
-rw-r--r-- ./usr/share/icons/hicolor/24x24/apps/$name.png
-rw-r--r-- ./usr/share/icons/hicolor/256x256/apps/$name.png
-rw-r--r-- ./usr/share/icons/hicolor/32x32/apps/$name.png
-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/$name.png
-rw-r--r-- ./usr/share/icons/hicolor/64x64/apps/$name.png
-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/$name.svg
-rw-r--r-- ./usr/share/man/man1/$name.1.gz
-rwxr-xr-x ./usr/lib/$name/tavrin-demo-service"
# The demo firmware service's archives, as its build made them.
demo_built="$build/demo/firmware"
while read -r file; do
  expected_files="$expected_files
-rw-r--r-- ./usr/lib/$name/demo-firmware/$file"
done < <(cd "$demo_built" && find . -type f ! -name .made -printf '%P\n')
expected_files=$(sort -k2 <<<"$expected_files")
listing=$(dpkg-deb -c "$deb")
check "the package holds exactly the expected files, with their modes" \
  same "$expected_files" "$(awk '$1 !~ /^d/ {print $1, $6}' <<<"$listing" | sort -k2)"
check "everything belongs to root, folders are 0755" \
  same "" "$(awk '$2 != "root/root" || ($1 ~ /^d/ && $1 != "drwxr-xr-x")' <<<"$listing")"

root="$work/root"
control="$work/control"
dpkg-deb -x "$deb" "$root" && dpkg-deb -e "$deb" "$control"
check "every file matches the package's checksums" bash -c "cd '$root' && md5sum --quiet -c '$control/md5sums'"
missing_pictures=""
for picture in $(grep -o '](docs/[^)]*)' "$top/README.md" | sed 's/^](//; s/)$//'); do
  [ -f "$root/usr/share/doc/$name/$picture" ] || missing_pictures="$missing_pictures $picture"
done
check "every picture the README shows is beside it" same "" "$missing_pictures"
check "the demo firmware is the build's, archives and local file" \
  diff -r -x .made "$demo_built" "$root/usr/lib/$name/demo-firmware"
check "the udev rule is the project's rule" cmp -s "$top/scripts/70-tavrin-ch341.rules" "$root/usr/lib/udev/rules.d/70-tavrin-ch341.rules"
window_icon() { sed -n 's/^ *"\([A-Za-z0-9+/=]*\)";\{0,1\}$/\1/p' "$top/ui/qt/icon32.cpp" | tr -d '\n' | base64 -d; }
check "the menu icon is the window icon" cmp -s <(window_icon) "$root/usr/share/icons/hicolor/32x32/apps/$name.png"
# Each size's PNG says that size in its header (width, then height, big-endian).
for size in 16 24 32 48 64 128 256; do
  check "the ${size} x ${size} icon is a PNG of that size" \
    same "$(printf '137 80 78 71 %d %d %d %d' $((size / 256)) $((size % 256)) $((size / 256)) $((size % 256)))" \
    "$(od -An -tu1 -N4 "$root/usr/share/icons/hicolor/${size}x${size}/apps/$name.png" | xargs) $(od -An -tu1 -j18 -N2 "$root/usr/share/icons/hicolor/${size}x${size}/apps/$name.png" | xargs) $(od -An -tu1 -j22 -N2 "$root/usr/share/icons/hicolor/${size}x${size}/apps/$name.png" | xargs)"
done
check "the scalable icon is an SVG drawn on the window icon's 32 x 32 grid" \
  has "$(cat "$root/usr/share/icons/hicolor/scalable/apps/$name.svg")" '^<svg xmlns="http://www.w3.org/2000/svg" .* viewBox="0 0 32 32">$'
check "the copyright file is in Debian's format with the MIT licence" \
  has "$(cat "$root/usr/share/doc/$name/copyright")" "^License: Expat$"
check "the copyright file carries the licence text" \
  has "$(cat "$root/usr/share/doc/$name/copyright")" "^ Permission is hereby granted, free of charge"
check "the changelog names this version" \
  has "$(zcat "$root/usr/share/doc/$name/changelog.gz" | head -n 1)" "^$name ($version) "
check "the manual page has no formatting faults" \
  same "" "$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/$name.1.gz" 2>&1 >/dev/null)"
check "the menu entry is valid" desktop-file-validate "$root/usr/share/applications/$name.desktop"
desktop=$(cat "$root/usr/share/applications/$name.desktop")
check "the menu entry starts the launcher, in Development and Electronics" \
  same "Exec=$name|Icon=$name|Categories=Development;Electronics;" \
  "$(grep -m3 -E '^(Exec|Icon|Categories)=' <<<"$desktop" | paste -sd'|')"
check "its one action starts the demo" \
  same "Actions=demo;|[Desktop Action demo]|Exec=$name --demo" \
  "$(grep -E '^(Actions=|\[Desktop Action|Exec=.* )' <<<"$desktop" | paste -sd'|')"
# The program's texts are those of an installed program: no make command to run.
# (The compiler may store a text's tail apart: the checks look for its start.)
check "the program tells of the package's udev rule" \
  grep -qa "check that the package's udev rule (70-tavrin-ch341.rules)" "$root/usr/lib/$name/TavrinVTXProgrammer"
check "the program never tells its user to run make" \
  same "" "$(grep -ao 'run make [a-z-]*' "$root/usr/lib/$name/TavrinVTXProgrammer")"
for file in bin/$name share/applications/$name.desktop share/man/man1/$name.1.gz; do
  check "$file never tells its user to run make" \
    same "" "$(zcat -f "$root/usr/$file" | grep -E '\bmake( |\\ )[a-z]')"
done

# --- Control fields ----------------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
check "name, version, architecture, section" same "$name $version $(dpkg --print-architecture) electronics" \
  "$(field Package) $(field Version) $(field Architecture) $(field Section)"
check "a maintainer with an address" has "$(field Maintainer)" "^[^<]\+ <[^@ ]\+@[^> ]\+>$"
description=$(field Description)
check "a short description" same "update FPV video transmitter firmware through a CH341A programmer" "$(head -n 1 <<<"$description")"
check "a long description" test "$(tail -n +2 <<<"$description" | wc -w)" -ge 40
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
for package in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libcurl4 libzip4 libusb-1.0-0 ca-certificates; do
  check "depends on $package" grep -qx "$package" <<<"$depends"
done
check "a Release build: no sanitizer runtime among the dependencies" same "" "$(grep -E '^lib(asan|ubsan|tsan|lsan)' <<<"$depends")"
check "the installed size is given" test "$(field Installed-Size)" -gt 0

# The post-install reloads udev when udev runs, and nothing else; a stand-in udevadm
# records what it is asked.
stub="$work/stub"
mkdir -p "$stub"
printf '#!/bin/sh\necho "$*" >> "%s/udevadm.log"\n' "$work" > "$stub/udevadm"
chmod +x "$stub/udevadm"
check "post-install and post-removal are executable shell scripts" \
  bash -c "test -x '$control/postinst' && test -x '$control/postrm' && sh -n '$control/postinst' && sh -n '$control/postrm'"
check "the post-install succeeds" env PATH="$stub:$PATH" sh "$control/postinst" configure
if [ -d /run/udev ]; then expected_udevadm="control --reload-rules
trigger --subsystem-match=usb --attr-match=idVendor=1a86 --attr-match=idProduct=5512"; else expected_udevadm=""; fi
check "the post-install reloads udev only when udev runs" same "$expected_udevadm" "$(cat "$work/udevadm.log" 2>/dev/null)"

# --- lintian -----------------------------------------------------------------------
# Errors and warnings fail; the notes (info, pedantic) are shown for the record.
echo "lintian:"
lintian --display-info --pedantic --fail-on error,warning "$deb" > "$work/lintian.txt" 2>&1
lintian_status=$?
grep -v "running with root privileges" "$work/lintian.txt" | sed 's/^/     /'
cp "$work/lintian.txt" "$build/lintian.txt"
check "lintian finds no error and no warning" test "$lintian_status" -eq 0

# --- The launcher, from the extracted tree -----------------------------------------
launcher="$root/usr/bin/$name"
program="$root/usr/lib/$name/TavrinVTXProgrammer"
home="$work/home"
mkdir -p "$home" "$work/runtime"
chmod 700 "$work/runtime"
# A clean environment: nothing from this session's desktop or data folders.
run_env() { env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$work/runtime" "$@"; }

out=$(run_env "$launcher" --version 2>"$work/err"); status=$?
check "--version prints the version" same "0 Tavrin VTX Programmer $version" "$status $out"
out=$(run_env "$launcher" --help 2>"$work/err"); status=$?
check "--help exits 0" test "$status" -eq 0
check "--help shows the launcher's name" has "$out" "^Usage: $name \[--help | --version\]"
check "--help tells of --virtual" has "$out" "--virtual"
check "--help tells of --demo" has "$out" "--demo  *try it offline"
out=$(run_env "$launcher" --virtual --flash 2>"$work/err"); status=$?
check "an unknown option exits 2 with the help on standard error only" \
  same "2 ||Usage: $name [--help | --version]" "$status |$out|$(grep '^Usage' "$work/err")"
out=$(run_env "$launcher" 2>"$work/err"); status=$?
check "without a display it says so and exits 1" same "1" "$status"
check "answering made no working folder" same "" "$(ls -A "$home")"

# A command runs without a display, in the working folder, with file names taken
# from where the launcher was started.
out=$(cd "$work" && run_env "$launcher" --virtual backup --output cli-backup.bin --json 2>"$work/err"); status=$?
check "a command runs without a display" same "0" "$status"
check "its file name is the user's" test -s "$work/cli-backup.bin"
check "its JSON result names it" has "$out" "\"backup\":\"$work/cli-backup.bin\""
rm -rf "${home:?}"/.local

# The demo: the virtual programmer with the package's demo firmware service, offline.
demo_folder="$home/.local/share/$name/demo"
service_exe="$root/usr/lib/$name/tavrin-demo-service"
# Whether process PID runs, not only waits to be reaped.
running() { [ -e "/proc/$1" ] && [ "$(sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f1)" != Z ]; }
gone() { ! running "$1"; }
# The process ids running EXE, and with PARENT that parent only.
processes_of() {  # processes_of EXE [PARENT]
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$1" ] || continue
    [ -z "${2:-}" ] || [ "$(cut -d' ' -f4 "$p/stat" 2>/dev/null)" = "$2" ] || continue
    echo "${p#/proc/}"
  done
}
out=$(cd "$work" && run_env "$launcher" --demo list --refresh 2>"$work/err"); status=$?
check "--demo list --refresh lists the demo's versions" \
  same "0|v1.3.0-rc1 (pre-release)|v1.2.0|v1.1.0|v1.0.0" "$status|$(paste -sd'|' <<<"$out")"
out=$(cd "$work" && run_env "$launcher" --demo update --version v1.2.0 --target tavrin_micro 2>"$work/err"); status=$?
check "--demo update writes the demo's firmware" same "0" "$status"
check "its firmware comes from the demo service" has "$out" "^Firmware: ./Data/Temp/tavrin_micro_v1.2.0.bin "
check "and the result line says it succeeded" has "$out" "^Update success$"
[ "$status" -eq 0 ] || sed 's/^/     | /' "$work/err"
check "the demo service has ended with the program" same "" "$(processes_of "$service_exe")"
check "and removed its port file, as it does when it stops cleanly" \
  test ! -e "$demo_folder/demo-service/demo-service.port"
check "the demo works in a folder of its own" same "demo" "$(ls -A "$home/.local/share/$name")"
check "with the demo file for the local load" cmp -s "$root/usr/lib/$name/demo-firmware/demo-firmware.bin" \
  "$demo_folder/demo-firmware.bin"
# The service's port changes with every start: a catalogue cached by an earlier
# demo names a port that is gone.
out=$(cd "$work" && run_env "$launcher" --demo list 2>"$work/err"); status=$?
check "a later demo fetches the catalogue anew" same "0|No versions known: try list --refresh" \
  "$status|$(paste -sd'|' <<<"$out")"
rm -rf "${home:?}"/.local

# Completion of the commands and of the cached versions and targets.
completion="$root/usr/share/bash-completion/completions/$name"
cache="$home/.local/share/$name/Data/Github"
mkdir -p "$cache"
printf '[{"tag_name": "v1.2.0"}, {"tag_name": "v1.3.0-rc1"}]' > "$cache/releases.json"
printf '/* define VTX ID start */\n#if defined TAVRIN_MICRO\n#define VTX_ID 0x51\n#endif\n/* define VTX ID end */\n' \
  > "$cache/common"
complete_words() { HOME="$home" XDG_DATA_HOME="" bash -c '. "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1));
  _tavrin_vtx_programmer; echo "${COMPREPLY[*]}"' _ "$completion" "$@"; }
check "completion offers the commands" same "update" "$(complete_words "$name" up)"
check "completion offers the cached versions" same "v1.2.0 v1.3.0-rc1" "$(complete_words "$name" update --version "")"
check "completion offers the cached targets" same "tavrin_micro" "$(complete_words "$name" update --target "")"
mkdir -p "${cache%/Data/Github}/demo/Data/Github"
printf '[{"tag_name": "v0.9.0-demo"}]' > "${cache%/Data/Github}/demo/Data/Github/releases.json"
check "completion offers --demo" same "--demo" "$(complete_words "$name" --de)"
check "with --demo, the demo's cached versions" same "v0.9.0-demo" "$(complete_words "$name" --demo update --version "")"
rm -rf "${home:?}"/.local

# Starts the launcher in the background with the extra environment and arguments
# given, and waits until the program runs its last thread: by then it handles the
# termination signals.
start() {  # start TAG [VAR=VALUE...] -- [ARGS...]
  local tag=$1
  shift
  local vars=()
  while [ "$1" != "--" ]; do vars+=("$1"); shift; done
  shift
  # env, not run_env: $! must be the process that becomes the program.
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen "${vars[@]}" \
    "$launcher" "$@" >"$work/$tag.out" 2>"$work/$tag.err" &
  pid=$!
  started+=("$pid")
  local deadline=$((SECONDS + 60))
  while [ $SECONDS -lt $deadline ] && kill -0 "$pid" 2>/dev/null; do
    grep -qx download_file /proc/"$pid"/task/*/comm 2>/dev/null && return 0
    sleep 0.05
  done
  echo "     the program did not start:"
  sed 's/^/     | /' "$work/$tag.err"
  return 1
}
stop() {  # stop SIGNAL: sends it and checks that the program ends with status 0
  kill -"$1" "$pid"
  local status=0
  wait "$pid" || status=$?
  same 0 "$status"
}
maps_of() { cat /proc/"$pid"/maps 2>/dev/null; }

# A relative XDG_DATA_HOME is not a valid base folder: HOME decides.
virtual="$home/.local/share/$name/virtual"
if check "--virtual starts the program" start virtual XDG_DATA_HOME=relative/data -- --virtual; then
  check "it works in the virtual working folder" same "$virtual" "$(readlink /proc/"$pid"/cwd)"
  check "with Data/ and dll/ there" test -d "$virtual/Data" -a -d "$virtual/dll"
  check "its adapter library is the package's virtual programmer" \
    same "$root/usr/lib/$name/libvtxsim.so" "$(readlink -f "$virtual/dll/CH341DLL.DLL")"
  check "the program has loaded it" has "$(maps_of)" "/libvtxsim.so$"
  check "SIGTERM ends it cleanly (status 0)" stop TERM
fi
check "the real working folder holds nothing but the virtual one" same "virtual" "$(ls -A "$home/.local/share/$name")"

data_home="$work/data"
real="$data_home/$name"
if check "without --virtual the program starts" start real XDG_DATA_HOME="$data_home" --; then
  check "it works in \$XDG_DATA_HOME/$name" same "$real" "$(readlink /proc/"$pid"/cwd)"
  check "with Data/ and an empty dll/ there" same "Data dll |" "$(ls "$real" | xargs) |$(ls -A "$real/dll")"
  check "no virtual programmer is loaded" same "" "$(maps_of | grep libvtxsim)"
  check "SIGINT ends it cleanly (status 0)" stop INT
fi

# A library the user put in the virtual folder is used and never replaced.
rm -f "$virtual/dll/CH341DLL.DLL"
echo "the user's own library" > "$virtual/dll/CH341DLL.DLL"
if check "--virtual starts with the user's library in place" start own -- --virtual; then
  check "the launcher says whose library it uses" has "$(cat "$work/own.err")" "using the adapter library you put at"
  check "SIGTERM ends it cleanly (status 0)" stop TERM
fi
check "the user's library is untouched" same "the user's own library" "$(cat "$virtual/dll/CH341DLL.DLL")"

# The demo's window: the launcher stays, with the program and the service as its
# children, and ends both on SIGTERM and on a Ctrl-C (SIGINT to the terminal's
# whole process group: the launcher runs as a group of its own here).
for signal in TERM INT; do
  setsid env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen \
    "$launcher" --demo >"$work/demo-$signal.out" 2>"$work/demo-$signal.err" &
  launcher_pid=$!
  started+=("$launcher_pid")
  pid=""
  deadline=$((SECONDS + 60))
  while [ $SECONDS -lt $deadline ] && kill -0 "$launcher_pid" 2>/dev/null; do
    pid=$(processes_of "$program" "$launcher_pid")
    [ -n "$pid" ] && grep -qx download_file /proc/"$pid"/task/*/comm 2>/dev/null && break
    pid=""
    sleep 0.05
  done
  if ! check "--demo starts the program (then SIG$signal)" test -n "$pid"; then
    sed 's/^/     | /' "$work/demo-$signal.err"
    continue
  fi
  started+=("$pid")
  check "it works in the demo folder" same "$demo_folder" "$(readlink /proc/"$pid"/cwd)"
  check "its adapter library is the package's virtual programmer" has "$(maps_of)" "/libvtxsim.so$"
  check "it is pointed at the demo service on this machine" \
    has "$(tr '\0' '\n' < /proc/"$pid"/environ)" "^TAVRIN_RELEASES_URL=https://127.0.0.1:[0-9]*/"
  check "the demo service runs beside it" test -n "$(processes_of "$service_exe")"
  if [ "$signal" = INT ]; then kill -INT -- "-$launcher_pid"; else kill -TERM "$launcher_pid"; fi
  # A launcher that kept waiting for a program the signal never reached would hang
  # the test: it gets a minute, then fails.
  deadline=$((SECONDS + 60))
  while running "$launcher_pid" && [ $SECONDS -lt $deadline ]; do sleep 0.05; done
  if check "SIG$signal ends the launcher" gone "$launcher_pid"; then
    status=0
    wait "$launcher_pid" || status=$?
    check "SIG$signal ends the demo cleanly (status 0)" same 0 "$status"
  fi
  check "with the program gone" test ! -e /proc/"$pid"
  check "and the demo service" same "" "$(processes_of "$service_exe")"
done

# --- make install ------------------------------------------------------------------
stage="$work/stage"
if make -C "$top" --no-print-directory install PACKAGE_DIR="$build" CMAKE_INSTALL_PREFIX=/usr DESTDIR="$stage" \
    > "$work/install.log" 2>&1; then
  tree() { (cd "$1" && find . -mindepth 1 -not -type d -printf '%M %p\n' | sort -k2); }
  check "make install lays out the package's files" same "$(tree "$root")" "$(tree "$stage")"
  check "with the same contents" bash -c "cd '$stage' && md5sum --quiet -c '$control/md5sums'"
else
  check "make install succeeds" false
  sed 's/^/     | /' "$work/install.log"
fi

echo
if [ "$failures" -gt 0 ]; then
  echo "Package tests: $failures failed"
  exit 1
fi
echo "Package tests: all passed"
