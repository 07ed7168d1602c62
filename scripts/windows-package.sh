#!/usr/bin/env bash
# The Windows packages: portable zips for x86_64 and i686 and the per-user installer
# for x86_64, in build-winpkg/ (see scripts/windows/package.sh). JOBS sets the
# parallel build jobs.
source "$(dirname "$0")/windows/common.sh"
source "$top/scripts/windows/package.sh"
release_builds
windows_packages build-win64-release build-win32-release "$top/build-winpkg"
