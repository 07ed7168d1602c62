#!/usr/bin/env bash
# Prepares the working folder run/ and starts the program there.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
exe="$top/$build/app/TavrinVTXProgrammer"
if [ ! -x "$exe" ]; then
  echo "The program is not built yet: $exe" >&2
  exit 1
fi
mkdir -p "$top/run/dll"
cd "$top/run"
exec "$exe"
