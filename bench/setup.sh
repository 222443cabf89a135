#!/usr/bin/env bash
# Installs what only the benchmarks need (CI does not run them, so scripts/setup.sh leaves these
# out): the proxies compared with Tarvixo, the load generator and the origin web server.
# Idempotent.
set -euo pipefail

PACKAGES=(
  squid tinyproxy microsocks dante-server   # the other proxies
  wrk nginx-light                           # HTTP load and the origin of small pages
  gcc util-linux iproute2 python3            # the tunnel load generator, taskset, netns
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # The packages start their own services where an init system runs; the benchmark starts
  # its own copies on other ports and needs none of them.
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
