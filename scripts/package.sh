#!/usr/bin/env bash
# Builds the release flavour and its three Debian packages (build/release/*.deb), all of one
# version (core/ProgramVersion.h):
#   tarvixo_<version>_<arch>.deb         the engine, its data, manual, docs and example settings;
#                                        no display library is needed
#   tarvixo-gui_<version>_<arch>.deb     the Qt window and tray (needs tarvixo of that version)
#   tarvixo-viewer_<version>_<arch>.deb  the page viewer Web (WebKitGTK)
# Everything installs into the program folder /opt/tarvixo. Install with, for example,
# "apt install ./build/release/tarvixo_*.deb" on a server.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/build.sh" release
cd "$root/build/release"
rm -f ./*.deb
cpack -G DEB
ls -1 "$root"/build/release/*.deb
