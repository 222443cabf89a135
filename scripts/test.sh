#!/usr/bin/env bash
# Installs what is missing, checks the code's form, dialog files and floors, builds with
# AddressSanitizer and UBSan, runs every test, then runs the concurrency tests in a ThreadSanitizer
# build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/setup.sh"
# The code's form and floors first: seconds, and a finding fails the run before the long build.
"$root/scripts/lint.sh" ci
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

"$root/scripts/build.sh" test
"$root/scripts/build.sh" tsan

# Most tests wait on sockets and timers rather than compute, so run more of them than there
# are cores; each integration test has its own network namespace, so none share ports.
jobs=$(( $(nproc) * 2 ))
[ "$jobs" -ge 8 ] || jobs=8
status=0
(cd "$root/build/tsan" && ctest -j "$jobs" --output-on-failure) || status=1
(cd "$root/build/test" && ctest -j "$jobs" --output-on-failure) || status=1
exit $status
