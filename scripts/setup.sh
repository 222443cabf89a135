#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Tarvixo needs.
# Idempotent: when everything is present it only checks and returns.
# It also installs the default PAM service file of the program when none exists.
set -euo pipefail

PACKAGES=(
  # build
  g++ cmake ninja-build pkg-config ccache
  # the Debian package (dpkg-shlibdeps)
  dpkg-dev
  # engine libraries
  zlib1g-dev libpugixml-dev libcurl4-openssl-dev libssl-dev libpam0g-dev libkrb5-dev
  # the DNS service's asynchronous resolver
  libc-ares-dev
  # GUI (SVG icons need Qt's SVG plugins)
  qt6-base-dev libqt6svg6 fonts-dejavu-core
  # the global hot key on X11 (a key grab on the root window)
  libxcb1-dev
  # the GUI installs the system service with root rights through pkexec
  pkexec
  # GUI tests and screenshots on a private X display
  xvfb xdotool openbox x11-utils imagemagick
  # unit tests
  libgtest-dev libgmock-dev
  # fuzzing (scripts/fuzz.sh, by hand)
  clang
  # the form and lint checks (scripts/lint.sh: form and floors in CI, clang-tidy by hand);
  # clang-tools brings the fixes' applier
  clang-format clang-tidy clang-tools
  # a busy machine beside the tests, to show they hold under load (by hand)
  stress-ng
  # the page viewer Web (its icon is an SVG)
  libwebkit2gtk-4.1-dev librsvg2-common
  # test peers and test network
  iproute2 util-linux curl dnsutils lftp swaks gdb openssl
  # the upstream DNS server of the DNS service tests
  dnsmasq-base
  python3 python3-pyftpdlib python3-dnslib python3-socks python3-aiosmtpd rbldnsd
  # the calendar data generator and its oracle (scripts/gen_calendar_data.py)
  python3-ephem python3-lunardate
  inetutils-telnet inetutils-telnetd libcap2-bin
  libpam-wrapper libnss-wrapper gss-ntlmssp
  # upstream proxies for relay tests and benchmarks (squid brings its NTLM test helper)
  tinyproxy microsocks dante-server squid
  # a real browser through the proxy
  chromium
  # a real RTSP server and player (GStreamer's, from Python)
  python3-gi gir1.2-gst-rtsp-server-1.0 gstreamer1.0-plugins-base gstreamer1.0-plugins-good
)

"$(dirname "$0")/install-packages.sh" "${PACKAGES[@]}"

# System accounts log on to the proxy through the PAM service "tarvixo". An administrator's own
# file is never replaced.
if [ ! -e /etc/pam.d/tarvixo ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing /etc/pam.d/tarvixo" >&2
  printf '%s\n' \
    '# Tarvixo proxy: password checks of system accounts.' \
    '@include common-auth' \
    '@include common-account' | $SUDO tee /etc/pam.d/tarvixo >/dev/null
  $SUDO chmod 0644 /etc/pam.d/tarvixo
fi
