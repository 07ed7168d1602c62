#!/usr/bin/env bash
# Installs the tree that the Debian package holds under PREFIX (below DESTDIR when
# that is set), from a build folder made by build-tree.sh; with sudo when not root
# and the place is not writable. Then, as the package's post-install does, has a
# running udev read the adapter rule.
#   [DESTDIR=stage] packaging/install-tree.sh BUILD_DIR PREFIX
set -euo pipefail
build=$1
prefix=${2:-/usr/local}
case "$prefix" in
  /*) ;;
  *) echo "install-tree.sh: the prefix must be an absolute path: $prefix" >&2; exit 1 ;;
esac
dest="${DESTDIR:-}$prefix"

# The nearest folder that exists decides whether we may write there.
existing=$dest
while [ ! -d "$existing" ]; do existing=$(dirname "$existing"); done
sudo=""
if [ "$(id -u)" -ne 0 ] && [ ! -w "$existing" ]; then sudo="sudo"; fi

$sudo cmake --install "$build" --prefix "$prefix" --strip
echo "Installed under $dest; start it with $prefix/bin/tavrin-vtx-programmer"

if [ -z "${DESTDIR:-}" ] && [ -d /run/udev ] && command -v udevadm >/dev/null 2>&1; then
  $sudo udevadm control --reload-rules || true
  $sudo udevadm trigger --subsystem-match=usb --attr-match=idVendor=1a86 --attr-match=idProduct=5512 || true
fi
