#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are not installed yet:
# those of the purposes named (run, test, windows, fuzz), or of all of them.
#   scripts/install-deps.sh [purpose...]
#   scripts/install-deps.sh --list [purpose...]   prints the packages, installs nothing
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list_only=0
if [ "${1:-}" = "--list" ]; then
  list_only=1
  shift
fi
wanted=" $* "
known=" "
packages=()
purpose=""
while read -r line; do
  line=${line%%#*}; line=${line//[[:space:]]/}
  [ -n "$line" ] || continue
  if [[ $line =~ ^\[([a-z]+)\]$ ]]; then
    purpose=${BASH_REMATCH[1]}
    known+="$purpose "
    continue
  fi
  if [ "$wanted" = "  " ] || [[ $wanted == *" $purpose "* ]]; then packages+=("$line"); fi
done < "$here/packages.txt"
for name in "$@"; do
  if [[ $known != *" $name "* ]]; then
    echo "No such purpose in packages.txt: $name (known:$known)" >&2
    exit 2
  fi
done
if [ "$list_only" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
