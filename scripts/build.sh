#!/usr/bin/env bash
# Configures and builds one flavour of the program.
#   scripts/build.sh release   -> build/release   (the program to run)
#   scripts/build.sh test      -> build/test      (AddressSanitizer + UBSan, with tests)
#   scripts/build.sh tsan      -> build/tsan      (ThreadSanitizer, concurrency tests only)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
flavour="${1:-release}"
case "$flavour" in
  release) args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIXO_BUILD_TESTS=OFF) ;;
  test)    args=(-DCMAKE_BUILD_TYPE=Debug "-DTARVIXO_SANITIZE=address;undefined") ;;
  tsan)    args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIXO_SANITIZE=thread) ;;
  *) echo "unknown flavour: $flavour" >&2; exit 2 ;;
esac
dir="$root/build/$flavour"
cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
target=()
if [ "$flavour" = tsan ]; then
  # Only the concurrency tests run under ThreadSanitizer; build just them when they exist.
  if ninja -C "$dir" -t targets all 2>/dev/null | grep -q '^test_concurrency:'; then
    target=(--target test_concurrency)
  fi
fi
# TARVIXO_JOBS bounds the compile jobs where several builds share the machine.
cmake --build "$dir" -j "${TARVIXO_JOBS:-$(nproc)}" "${target[@]}"
