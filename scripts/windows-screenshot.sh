#!/usr/bin/env bash
# The README's picture of the Windows face: built in build-win64 (make windows-check
# makes the folder), shown under wine on a virtual display with the virtual
# programmer attached, written to docs/windows-face.png. The display has no window
# manager, so wine draws the window's frame and caption itself.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
wine=/usr/lib/wine/wine64
[ -f build-win64/CMakeCache.txt ] || { echo "windows-screenshot: run make windows-check first" >&2; exit 1; }
cmake --build build-win64 -j "${JOBS:-2}" --target ui_win32_face_screenshot
out=$(mktemp -d "${TMPDIR:-/tmp}/tavrin-shot.XXXXXX")
trap 'WINEPREFIX="$out/prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$out"' EXIT
export WINEPREFIX=$out/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
xvfb-run -a -s "-screen 0 1024x768x24" sh -c \
  "'$wine' wineboot --init >/dev/null 2>&1 &&
   '$wine' reg add 'HKCU\\Software\\Wine\\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 &&
   '$wine' build-win64/tests/ui/win32/ui_win32_face_screenshot.exe '$out/face.bmp'"
python3 scripts/bmp_to_png.py "$out/face.bmp" docs/windows-face.png
echo "docs/windows-face.png"
