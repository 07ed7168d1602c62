#!/usr/bin/env bash
# The device side on Windows, checked from Linux with mingw-w64 and wine:
#   - cross-builds for i686 and x86_64 the device library, the virtual programmer
#     as a Windows DLL and the device tests (GoogleTest from its sources);
#   - i686 (which cannot run here): the DLL exports the three adapter functions as
#     stdcall under their plain names, and nothing built imports what Windows lacks;
#   - x86_64: runs the device tests under wine64, each in a working folder with the
#     virtual programmer DLL in dll/, and the Windows face's tests, which drive its
#     windows, on a virtual display (Xvfb).
# Build folders: build-win32 and build-win64. JOBS sets the parallel build jobs.
set -euo pipefail
export LC_ALL=C
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
jobs=${JOBS:-$(nproc)}
wine=/usr/lib/wine/wine64
wine_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

fail() {
  echo "windows-check: $*" >&2
  exit 1
}

# No build type: unoptimised and without debug information, which would make the
# compiles and the static links half as slow again and is not needed to check.
build() {  # folder toolchain [cmake options...]
  local dir=$1 toolchain=$2
  shift 2
  mkdir -p "$dir"
  cmake -S . -B "$dir" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/$toolchain" \
    -DCMAKE_BUILD_TYPE= -DTAVRIN_DEVICE_ONLY=ON -DTAVRIN_WERROR=ON \
    -DTAVRIN_GTEST_SOURCE=/usr/src/googletest "$@" > "$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log" >&2; fail "configuring $dir failed"; }
  cmake --build "$dir" -j "$jobs"
}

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
  local all kernel32
  all=$(for f in build-win32/tests/device/*.exe "$dll"; do imports "$f"; done | sort -u)
  local dlls
  dlls=$(cut -d' ' -f1 <<< "$all" | sort -u | tr '\n' ' ')
  [ "$dlls" = "KERNEL32.DLL MSVCRT.DLL " ] || fail "i686 programs import from: $dlls(only KERNEL32.DLL and MSVCRT.DLL are on every Windows)"
  kernel32=$(exports "$wine_dlls/kernel32.dll" | sort -u)
  local missing
  missing=$(grep '^KERNEL32.DLL ' <<< "$all" | cut -d' ' -f2 | comm -23 - <(echo "$kernel32"))
  [ -z "$missing" ] || fail "kernel32 lacks: $missing"
  for fn in LoadLibraryExW GetProcAddress FreeLibrary GetFullPathNameW; do
    grep -qx "KERNEL32.DLL $fn" <<< "$all" || fail "the binding's $fn is not imported"
  done
  echo "i686: the test programs and the DLL import only KERNEL32.DLL and MSVCRT.DLL functions that Windows has"
}

run_x86_64() {
  prefix=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-wine.XXXXXX")
  trap 'WINEPREFIX="$prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
  # Quiet, no Mono or Gecko installers; the prefix is made once here.
  export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TAVRIN_WINE=$wine TAVRIN_JOBS=$jobs
  unset DISPLAY WAYLAND_DISPLAY
  # Wine draws windows through X, so the face's tests need a display: a virtual one.
  # The prefix is made on the same display, since wine's desktop process, started
  # with the prefix, serves every later program of the prefix on the display it
  # found then.
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    "$TAVRIN_WINE" wineboot --init > "$WINEPREFIX.log" 2>&1 ||
      { cat "$WINEPREFIX.log" >&2; echo "windows-check: wine could not make its prefix" >&2; exit 1; }
    rm -f "$WINEPREFIX.log"
    cd build-win64 && ctest --output-on-failure -j "$TAVRIN_JOBS"'
}

[ -x "$wine" ] || fail "$wine is missing (make deps installs wine64)"
command -v xvfb-run > /dev/null || fail "xvfb-run is missing (make deps installs xvfb)"
build build-win32 mingw-i686.cmake
check_i686
build build-win64 mingw-x86_64.cmake -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" \
  -DTAVRIN_ADAPTER_32BIT="$top/build-win32/simulator/libvtxsim.dll"
run_x86_64
