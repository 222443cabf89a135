#!/usr/bin/env bash
# Configuring a build folder a second time must leave every compile command as it was: a change
# there makes ninja rebuild the whole program after any CMake run.
set -euo pipefail
source_dir="$1"
dir="$(mktemp -d /tmp/tarvixo-reconfigure.XXXXXX)"
trap 'rm -rf "$dir"' EXIT
cmake -S "$source_dir" -B "$dir" -G Ninja -DTARVIXO_BUILD_TESTS=OFF >/dev/null
cp "$dir/compile_commands.json" "$dir/first.json"
cmake -S "$source_dir" -B "$dir" -G Ninja -DTARVIXO_BUILD_TESTS=OFF >/dev/null
if ! diff -u "$dir/first.json" "$dir/compile_commands.json"; then
  echo "FAIL: the second configure changed the compile commands"
  exit 1
fi
echo "ok: compile commands unchanged by a second configure"
