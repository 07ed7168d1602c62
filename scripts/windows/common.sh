#!/usr/bin/env bash
# What windows-check.sh and windows-package.sh share (sourced): the places, the
# cross builds and the third-party libraries they link.
set -euo pipefail
# C's collation for the checks' sorts, UTF-8 for the names: wine turns the tests'
# file names (Zoë, 山田) into the Unix ones through the locale's character set.
export LC_ALL=C.UTF-8
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$top"
jobs=${JOBS:-$(nproc)}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
wine_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
deps=$top/build-windeps

fail() {
  echo "$(basename "$0" .sh): $*" >&2
  exit 1
}

# No build type: unoptimised and without debug information, which would make the
# compiles and the static links half as slow again and is not needed to check.
build() {  # folder toolchain triple "targets (empty: all)" [cmake options...]
  local dir=$1 toolchain=$2 triple=$3 targets=$4
  shift 4
  mkdir -p "$dir"
  cmake -S . -B "$dir" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/$toolchain" \
    -DCMAKE_BUILD_TYPE= -DTAVRIN_DEVICE_ONLY=OFF -DTAVRIN_WERROR=ON \
    -DTAVRIN_WINDOWS_PREFIX="$deps/$triple" \
    -DTAVRIN_GTEST_SOURCE=/usr/src/googletest "$@" > "$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log" >&2; fail "configuring $dir failed"; }
  local target_args=()
  for t in $targets; do target_args+=(--target "$t"); done
  cmake --build "$dir" -j "$jobs" "${target_args[@]}"
}


source "$top/scripts/windows/third-party.sh"
