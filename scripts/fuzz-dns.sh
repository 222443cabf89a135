#!/usr/bin/env bash
# Fuzzes the DNS message codec and the answer builder with libFuzzer (clang), for a bounded
# number of inputs and time. Not run by ctest or CI.
#   scripts/fuzz-dns.sh [runs] [seconds]     defaults: 1000000 runs, at most 600 seconds
# A crash leaves its input as build/fuzz/crash-* and the script fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-1000000}"
seconds="${2:-600}"
out="$root/build/fuzz"
mkdir -p "$out/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root" \
  "$root/tests/fuzz/DnsMessageFuzz.cpp" "$root/platform/DnsMessage.cpp" \
  "$root/relay/DnsAnswer.cpp" -o "$out/dns-fuzz"
# A few real queries to start from: A, ANY and a compressed name.
printf '\xab\xcd\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x04host\x07example\x00\x00\x01\x00\x01' \
  >"$out/corpus/query-a"
printf '\xab\xcd\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x01a\xc0\x0c\x00\xff\x00\x01' \
  >"$out/corpus/query-loop"
cd "$out"
./dns-fuzz -runs="$runs" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 corpus
