#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tarvixo needs.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  # build
  g++ cmake ninja-build pkg-config
  # engine libraries
  zlib1g-dev libpugixml-dev libcurl4-openssl-dev libssl-dev libpam0g-dev libkrb5-dev
  # GUI
  qt6-base-dev fonts-dejavu-core
  # unit tests
  libgtest-dev libgmock-dev
  # test peers and test network
  iproute2 util-linux curl dnsutils lftp swaks
  python3 python3-pyftpdlib python3-dnslib python3-socks python3-aiosmtpd
  libpam-wrapper libnss-wrapper gss-ntlmssp
  # upstream proxies for relay tests and benchmarks
  tinyproxy microsocks dante-server
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
