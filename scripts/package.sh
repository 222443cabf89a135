#!/usr/bin/env bash
# Builds the release flavour and a Debian package of it (build/release/tarvixo_<version>_<arch>.deb).
# The package installs the program folder /opt/tarvixo; its dependencies come from
# dpkg-shlibdeps. Install it with "apt install ./build/release/tarvixo_*.deb".
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" release
cd "$root/build/release"
cpack -G DEB
ls -1 "$root"/build/release/tarvixo_*.deb
