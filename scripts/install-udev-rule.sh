#!/usr/bin/env bash
# Installs the udev rule that gives the logged-in user access to a CH341A adapter,
# then has udev apply it to an adapter that is already plugged in.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
name=70-tavrin-ch341.rules
dest_dir=${UDEV_RULES_DIR:-/etc/udev/rules.d}
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo install -D -m 0644 "$here/$name" "$dest_dir/$name"
echo "Installed $dest_dir/$name"
if command -v udevadm >/dev/null 2>&1 && [ -d /run/udev ]; then
  $sudo udevadm control --reload-rules
  $sudo udevadm trigger --subsystem-match=usb --attr-match=idVendor=1a86 --attr-match=idProduct=5512 || true
  echo "udev rules reloaded; an adapter plugged in now is yours to open."
else
  echo "udev is not running here; the rule applies once it is (or after a reboot)."
fi
