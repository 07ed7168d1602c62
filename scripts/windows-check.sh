#!/usr/bin/env bash
# The program on Windows, checked from Linux with mingw-w64 and wine:
#   - builds libcurl (Schannel) and libzip for both targets from Debian's sources,
#     once (scripts/windows/third-party.sh, kept in build-windeps);
#   - cross-builds for i686 and x86_64 the program, the virtual programmer as a
#     Windows DLL and the tests (GoogleTest from its sources);
#   - i686 (which cannot run here): the DLL exports the three adapter functions as
#     stdcall under their plain names, and nothing built imports what Windows lacks;
#   - x86_64: runs every test under wine64 on a virtual display (Xvfb: the Windows
#     face's tests drive its windows), the catalogue's against an HTTPS server on
#     the loopback, in a wine prefix kept in build-win64.
# Build folders: build-windeps, build-win32 and build-win64. JOBS sets the parallel
# build jobs.
source "$(dirname "$0")/windows/common.sh"
source "$top/scripts/windows/wine.sh"
source "$top/scripts/windows/package.sh"

# "DLL FUNCTION" for every function that a PE file imports by name.
imports() {
  i686-w64-mingw32-objdump -p "$1" |
    awk '/DLL Name:/ { dll = toupper($3) } /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ { print dll, $NF }'
}

# The names a PE file exports.
exports() {
  x86_64-w64-mingw32-objdump -p "$1" |
    awk '/\[Ordinal\/Name Pointer\] Table/ { t = 1; next } t && /^\t\[/ { print $NF } t && /^$/ { t = 0 }'
}

check_i686() {
  local dll=build-win32/simulator/libvtxsim.dll
  local names
  names=$(exports "$dll")
  for fn in CH341OpenDevice CH341SetStream CH341StreamSPI4; do
    grep -qx "$fn" <<< "$names" || fail "$dll does not export $fn under its plain name"
  done
  ! grep -q '@' <<< "$names" || fail "$dll exports decorated names: $(grep '@' <<< "$names" | tr '\n' ' ')"
  # Defined as stdcall: only stdcall symbols carry the size of their arguments.
  local symbols
  symbols=$(i686-w64-mingw32-nm build-win32/simulator/CMakeFiles/vtxsim.dir/vtxsim.cpp.obj)
  for sym in _CH341OpenDevice@4 _CH341SetStream@8 _CH341StreamSPI4@16; do
    grep -q " T $sym\$" <<< "$symbols" || fail "the virtual programmer's $sym is not a stdcall definition"
  done
  echo "i686: $dll exports CH341OpenDevice, CH341SetStream and CH341StreamSPI4 (stdcall, plain names)"

  # Every import from a DLL that every Windows has, and every kernel32 function one
  # that Windows' kernel32 exports (wine's, the reference at hand; the names do
  # not differ between 32 and 64 bits).
  local all
  all=$(for f in build-win32/tests/device/*.exe "$dll"; do imports "$f"; done | sort -u)
  local dlls
  dlls=$(cut -d' ' -f1 <<< "$all" | sort -u | tr '\n' ' ')
  [ "$dlls" = "KERNEL32.DLL MSVCRT.DLL " ] || fail "i686 programs import from: $dlls(only KERNEL32.DLL and MSVCRT.DLL are on every Windows)"
  exported_by_windows "$all"
  for fn in LoadLibraryExW GetProcAddress FreeLibrary GetFullPathNameW; do
    grep -qx "KERNEL32.DLL $fn" <<< "$all" || fail "the binding's $fn is not imported"
  done
  echo "i686: the test programs and the DLL import only KERNEL32.DLL and MSVCRT.DLL functions that Windows has"

  # The programs themselves (the window and the command line): only system DLLs
  # (no runtime or library DLL of our own to ship), each function one that the DLL
  # exports.
  local program
  for program in build-win32/app/TavrinVTXProgrammer.exe build-win32/app/TavrinVTXProgrammer-cli.exe; do
    all=$(imports "$program" | sort -u)
    exported_by_windows "$all"
    echo "i686: $(basename "$program") imports only from Windows' own DLLs: $(cut -d' ' -f1 <<< "$all" | sort -u | tr '\n' ' ')"
  done
}

# What 32-bit msvcrt.dll exports and the 64-bit one, the reference at hand, does
# not: the start-up code's command line and file modes, and x86's own setjmp and
# float-to-integer helpers. Every 32-bit Windows has them.
msvcrt_x86_only="__p__acmdln __p__wcmdln __p__commode __p__fmode _setjmp3 _ftol"

# Fails unless every "DLL FUNCTION" line names a DLL that Windows has (wine's
# builds stand for them) and a function that DLL exports.
exported_by_windows() {  # lines
  local dll lower
  for dll in $(cut -d' ' -f1 <<< "$1" | sort -u); do
    lower=$(tr 'A-Z' 'a-z' <<< "$dll")
    [ -f "$wine_dlls/$lower" ] || fail "$dll is not a Windows DLL (imported by the i686 build)"
    local missing extra=""
    [ "$lower" = msvcrt.dll ] && extra=$msvcrt_x86_only
    missing=$(grep "^$dll " <<< "$1" | cut -d' ' -f2 |
      comm -23 - <({ exports "$wine_dlls/$lower"; tr ' ' '\n' <<< "$extra"; } | sort -u))
    [ -z "$missing" ] || fail "$lower lacks: $missing"
  done
}

# The installer silently into the prefix's %LOCALAPPDATA%, the installed program
# asked for its version, then the uninstaller: the program goes, Data\ stays.
check_installer() {
  local version setup profile
  version=$(program_version)
  windows_packages build-win64 build-win32 "$top/build-win64/packages" > /dev/null
  setup="$top/build-win64/packages/TavrinVTXProgrammer-$version-win64.exe"
  profile=$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -1)
  local dir="$profile/AppData/Local/Programs/Tavrin VTX Programmer"
  local menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tavrin VTX Programmer"
  rm -rf "$dir" "$menu"
  "$wine" "$setup" /S
  "$wineserver" -w
  local f
  for f in TavrinVTXProgrammer.exe TavrinVTXProgrammer-cli.exe Uninstall.exe README.md LICENSE.txt virtual/dll/CH341DLLA64.DLL; do
    [ -f "$dir/$f" ] || fail "the installer left out $f"
  done
  [ -d "$dir/Data" ] && [ -d "$dir/dll" ] || fail "the installer made no Data\\ or dll\\ folder"
  [ ! -e "$dir/dll/CH341DLLA64.DLL" ] && [ ! -e "$dir/dll/CH341DLL.DLL" ] || fail "the installer ships an adapter library"
  for f in "Tavrin VTX Programmer.lnk" "Tavrin VTX Programmer (virtual programmer).lnk"; do
    [ -f "$menu/$f" ] || fail "no Start-menu entry $f"
  done
  local said
  said=$("$wine" "$dir/TavrinVTXProgrammer.exe" --version | tr -d '\r')
  [ "$said" = "Tavrin VTX Programmer $version" ] || fail "the installed program says: $said"
  said=$("$wine" "$dir/TavrinVTXProgrammer-cli.exe" --version | tr -d '\r')
  [ "$said" = "Tavrin VTX Programmer $version" ] || fail "the installed command line says: $said"
  echo "backup" > "$dir/Data/kept.bin"
  "$wine" "$dir/Uninstall.exe" /S
  "$wineserver" -w
  [ ! -e "$dir/TavrinVTXProgrammer.exe" ] && [ ! -e "$dir/TavrinVTXProgrammer-cli.exe" ] &&
    [ ! -e "$dir/Uninstall.exe" ] && [ ! -e "$dir/virtual/dll" ] ||
    fail "the uninstaller left the program: $(cd "$dir" && find . | tr '\n' ' ')"
  [ -f "$dir/Data/kept.bin" ] || fail "the uninstaller took Data\\"
  [ ! -e "$menu" ] || fail "the uninstaller left the Start-menu entries"
  rm -rf "$dir"
  echo "x86_64: the installer installs per user, the installed programs answer --version, the uninstaller keeps Data\\"
}

run_x86_64() {
  trap 'test_server_stop; wine_stop; display_stop' EXIT
  display_start
  wine_prefix "$top/build-win64/wine"
  test_server_start "$top/build-win64/test-server"
  # Wine's Schannel checks no server's chain against the system's roots (it takes
  # any certificate when no roots are given): the loopback test's case that needs
  # that check is left to a real Windows.
  export TAVRIN_TEST_NO_SYSTEM_CHAIN_CHECK=1
  (cd build-win64 && ctest --output-on-failure -j "$jobs")
  test_server_stop
  check_installer
}

[ -x "$wine" ] || fail "$wine is missing (make deps installs wine64)"
command -v Xvfb > /dev/null || fail "Xvfb is missing (make deps installs xvfb)"
third_party_build "$deps" i686-w64-mingw32
third_party_build "$deps" x86_64-w64-mingw32
# i686 only builds: what the checks read.
build build-win32 mingw-i686.cmake i686-w64-mingw32 \
  "vtxsim TavrinVTXProgrammer TavrinVTXProgrammer-cli device_binding_test device_job_test device_safety_test device_restore_test device_worker_test device_library_test device_backup_test"
check_i686
build build-win64 mingw-x86_64.cmake x86_64-w64-mingw32 "" -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" \
  -DTAVRIN_ADAPTER_32BIT="$top/build-win32/simulator/libvtxsim.dll"
run_x86_64
