#!/usr/bin/env bash
# Installs what is missing, builds the program and starts the proxy engine with its defaults.
# The program folder (settings, accounts, logs) is build/release unless TARVIXO_HOME says otherwise.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
"$root/scripts/build.sh" release
exec "$root/build/release/Tarvixo" -service "$@"
