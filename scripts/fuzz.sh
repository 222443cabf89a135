#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UBSan) into build/fuzz and runs
# each for a bounded time; not part of the test suite or CI.
#   scripts/fuzz.sh [seconds per target] [target ...]
# Targets: RequestHeader SocksMessages IniReader AccountsFile ControlProtocol (all by default).
# A crash leaves its input in build/fuzz/findings/<target>/ and the script ends non-zero; the
# corpus grows in build/fuzz/corpus/<target>/ from one run to the next.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(RequestHeader SocksMessages IniReader AccountsFile ControlProtocol)
dir="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVIXO_BUILD_TESTS=OFF -DTARVIXO_FUZZ=ON "-DTARVIXO_SANITIZE=address;undefined" >/dev/null
cmake --build "$dir" -j "${TARVIXO_JOBS:-$(nproc)}" \
  $(for t in "${targets[@]}"; do printf -- '--target fuzz_%s ' "$t"; done)
status=0
for t in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$t" "$dir/findings/$t"
  echo "== $t: $seconds s"
  if ! "$dir/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
       -rss_limit_mb=4096 -artifact_prefix="$dir/findings/$t/" "$dir/corpus/$t" \
       >"$dir/$t.log" 2>&1; then
    echo "   found a fault: see $dir/$t.log and $dir/findings/$t/"
    status=1
  else
    tail -n 1 "$dir/$t.log"
  fi
done
exit $status
