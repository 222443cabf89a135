#!/usr/bin/env bash
# Installs what is missing, builds the program and starts the proxy engine in the foreground.
# Settings, accounts and logs live in the program folder run/ of the source tree (outside
# build/, so a clean rebuild keeps them), or in the folder TARVIXO_HOME names.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
home="${TARVIXO_HOME:-$root/run}"
mkdir -p "$home"
# The data folders the program expects beside its settings; files already there are kept.
cp -rn "$root/Language" "$root/web" "$home/"
export TARVIXO_HOME="$home"
exec "$root/build/release/Tarvixo" -service "$@"
