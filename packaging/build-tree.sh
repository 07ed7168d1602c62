#!/usr/bin/env bash
# Builds what the installed tree and the Debian package hold (the program, the
# virtual programmer, the demo firmware service and its archives, the icon, the
# compressed manual page and changelog) in a Release build folder of their own, with
# Debian's hardening flags, and with the texts of an installed program (TAVRIN_PACKAGED).
# Nothing else is built: no tests, no sanitizers.
#   packaging/build-tree.sh [BUILD_DIR] [JOBS]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-package}
jobs=${2:-$(nproc)}

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# The package holds stripped files: debugging information would only cost build time.
export DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cmake -S "$top" -B "$build" -G "Unix Makefiles" \
  -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF -DTAVRIN_WITH_UI=ON -DTAVRIN_SANITIZE= -DTAVRIN_PACKAGED=ON \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DCMAKE_SHARED_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"
cmake --build "$build" --target package-contents -j "$jobs"
