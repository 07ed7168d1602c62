#!/usr/bin/env bash
# The Windows packages (sourced by windows-package.sh and windows-check.sh):
#   TavrinVTXProgrammer-<version>-win64.zip     portable, x86_64
#   TavrinVTXProgrammer-<version>-win32.zip     portable, i686
#   TavrinVTXProgrammer-<version>-win64.exe     per-user installer, x86_64
# `make windows-package` makes them in build-winpkg/ from optimised builds of the
# program and the virtual programmer alone; windows-check makes them from its own
# builds, to try the installer.
# Each holds the program, its console twin for the command line, the virtual
# programmer in virtual\dll\, an empty dll\ for the adapter maker's library
# (never shipped), README and licence.

program_version() {
  sed -n 's/^project(TavrinVTXProgrammer VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt"
}

release_builds() {
  local triple
  for triple in i686-w64-mingw32 x86_64-w64-mingw32; do
    third_party_build "$deps" "$triple"
  done
  # Optimised and stripped; no tests.
  build build-win32-release mingw-i686.cmake i686-w64-mingw32 "TavrinVTXProgrammer TavrinVTXProgrammer-cli vtxsim" \
    -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF -DCMAKE_EXE_LINKER_FLAGS=-s -DCMAKE_SHARED_LINKER_FLAGS=-s
  build build-win64-release mingw-x86_64.cmake x86_64-w64-mingw32 "TavrinVTXProgrammer TavrinVTXProgrammer-cli vtxsim" \
    -DCMAKE_BUILD_TYPE=Release -DTAVRIN_TESTS=OFF -DCMAKE_EXE_LINKER_FLAGS=-s -DCMAKE_SHARED_LINKER_FLAGS=-s
}

# The package's tree in DIR from build folder BUILD; the virtual programmer under
# the adapter library's name for that build.
stage() {  # build dir adapter_name
  local build=$1 dir=$2 adapter=$3
  rm -rf "$dir"
  mkdir -p "$dir/dll" "$dir/virtual/dll"
  cp "$build/app/TavrinVTXProgrammer.exe" "$build/app/TavrinVTXProgrammer-cli.exe" "$dir/"
  cp "$build/simulator/libvtxsim.dll" "$dir/virtual/dll/$adapter"
  cp "$top/README.md" "$dir/README.md"
  cp "$top/LICENSE" "$dir/LICENSE.txt"
  cp "$top/packaging/windows/dll-folder.txt" "$dir/dll/README.txt"
}

make_zip() {  # tree zip
  local tree=$1 out=$2
  rm -f "$out"
  (cd "$(dirname "$tree")" && zip -q -r -X "$out" "$(basename "$tree")")
}

windows_packages() {  # build64 build32 out
  local build64=$1 build32=$2 pkg_dir=$3
  command -v makensis > /dev/null || fail "makensis is missing (make deps installs nsis)"
  local version
  version=$(program_version)
  mkdir -p "$pkg_dir"
  local win64="$pkg_dir/stage-win64/Tavrin VTX Programmer" win32="$pkg_dir/stage-win32/Tavrin VTX Programmer"
  stage "$build64" "$win64" CH341DLLA64.DLL
  stage "$build32" "$win32" CH341DLL.DLL
  make_zip "$win64" "$pkg_dir/TavrinVTXProgrammer-$version-win64.zip"
  make_zip "$win32" "$pkg_dir/TavrinVTXProgrammer-$version-win32.zip"
  makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$win64" \
    -DOUTFILE="$pkg_dir/TavrinVTXProgrammer-$version-win64.exe" "$top/packaging/windows/installer.nsi" \
    > "$pkg_dir/makensis.log" 2>&1 || { cat "$pkg_dir/makensis.log" >&2; fail "makensis failed"; }
  local f
  for f in "$pkg_dir"/TavrinVTXProgrammer-"$version"-*; do
    echo "package: $(basename "$f") $(stat -c %s "$f") bytes"
  done
}
