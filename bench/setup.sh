#!/usr/bin/env bash
# Installs what only the benchmarks need (CI does not run them, so scripts/setup.sh leaves these
# out): the proxies compared with Tarvixo, the load generator and the origin web server.
# Idempotent.
set -euo pipefail

PACKAGES=(
  squid tinyproxy microsocks dante-server   # the other proxies
  socat                                     # the forwarder compared with TCP port maps
  wrk nginx-light                           # HTTP load and the origin of small pages
  dnsperf dnsmasq-base bind9-dnsutils       # DNS load, the DNS server compared, dig
  vsftpd                                    # the second FTP server (pyftpdlib is in setup.sh)
  gcc util-linux iproute2 python3            # the tunnel load generator, taskset, netns
)

"$(dirname "$0")/../scripts/install-packages.sh" "${PACKAGES[@]}"
