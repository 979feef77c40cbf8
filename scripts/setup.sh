#!/usr/bin/env bash
# Installs what building and testing need, through apt-get, when it is missing. Runs as root
# (or through sudo when it is there).
set -euo pipefail

packages=(cmake ninja-build g++ git libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
          qt6-base-dev libsqlite3-dev ccache clang fonts-dejavu-core libicu-dev)
missing=()
for p in "${packages[@]}"; do
  # Compared whole, not through grep -q, which could close the pipe early under pipefail.
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == *"install ok installed"* ]] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
