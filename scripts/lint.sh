#!/usr/bin/env bash
# The code's form, its floors and the clang-tidy profile (.clang-format and .clang-tidy at the
# root), and the form of the .ui files.
#   scripts/lint.sh               every check; fails on any difference or finding
#   scripts/lint.sh ci            the quick ones that CI runs before the tests: form, .ui form and
#                                 floors (seconds; clang-tidy over the whole tree takes far longer
#                                 and is run by hand)
#   scripts/lint.sh format        only: clang-format --dry-run -Werror over every source
#   scripts/lint.sh ui            only: every .ui file in the form Qt Designer writes, one
#                                 element a line (scripts/ui-format.py; without --check it
#                                 rewrites them)
#   scripts/lint.sh floors        only: no include from a higher floor, system headers only in
#                                 platform/ (scripts/check-floors.py)
#   scripts/lint.sh tidy [regex]  only: clang-tidy over build/test/compile_commands.json
#                                 (scripts/build.sh test first), files matching regex
#   scripts/lint.sh fix-format    rewrites every source in the form of .clang-format
#   scripts/lint.sh fix-names [regex]  renames members to m_name across the tree: "name_" by
#                                 pattern, the rest by clang-tidy's fixes in the files that
#                                 match regex (folders below the root; default all)
# TARVIXO_JOBS bounds the parallel clang-tidy runs where several builds share the machine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${TARVIXO_JOBS:-$(nproc)}"
database="$root/build/test"
folders='platform|core|accounts|webproxy|relay|shell|gui|viewer|tests'

sources() {
  git ls-files -- '*.cpp' '*.h' | grep -E "^($folders)/"
}

check_format() {
  echo "clang-format: checking $(sources | wc -l) files" >&2
  sources | xargs -P "$jobs" -n 40 clang-format --dry-run -Werror --style=file
}

need_database() {
  if [ ! -f "$database/compile_commands.json" ]; then
    echo "no $database/compile_commands.json: run scripts/build.sh test first" >&2
    exit 2
  fi
}

# Only the project's own files: the moc and uic output under build/ is left out.
tidy_regex() {
  echo "^$root/(${1:-($folders)/})"
}

check_tidy() {
  need_database
  local log
  log="$(mktemp)"
  local status=0
  run-clang-tidy -p "$database" -j "$jobs" -quiet "$(tidy_regex "${1:-}")" >"$log" 2>&1 || status=$?
  # A header's finding is reported once for every file that includes it: count places.
  local findings checked
  findings="$(sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '^/.*: (warning|error): ' | sort -u || true)"
  checked="$(grep -cE '^clang-tidy(-[0-9]+)? .* -quiet ' "$log" || true)"
  if [ -n "$findings" ]; then
    rm -f "$log"
    echo "$findings"
    echo "clang-tidy: $(echo "$findings" | wc -l) findings in $checked files" >&2
    return 1
  fi
  # A run that failed without a finding (no clang-tidy, a broken database) is no clean result.
  if [ "$status" -ne 0 ] || [ "$checked" -eq 0 ]; then
    tail -n 20 "$log" >&2
    rm -f "$log"
    echo "clang-tidy: the run failed or checked no file (status $status)" >&2
    return 1
  fi
  rm -f "$log"
  echo "clang-tidy: clean ($checked files)" >&2
}

check_floors() {
  "$root/scripts/check-floors.py"
}

check_ui() {
  "$root/scripts/ui-format.py" --check
}

case "${1:-all}" in
  format) check_format ;;
  floors) check_floors ;;
  ui) check_ui ;;
  tidy) check_tidy "${2:-}" ;;
  ci)
    status=0
    check_format || status=1
    check_ui || status=1
    check_floors || status=1
    exit $status
    ;;
  all)
    status=0
    check_format || status=1
    check_ui || status=1
    check_floors || status=1
    check_tidy || status=1
    exit $status
    ;;
  fix-format) sources | xargs -P "$jobs" -n 40 clang-format -i --style=file ;;
  fix-names)
    # First the old suffix style at once: every name ending in "_" is a member, "name_" becomes
    # "m_name" wherever it is spelled. Then clang-tidy renames what is left, in the files that
    # match the optional regex (default: all, which takes long).
    sources | xargs perl -pi -e 's/\b(?!m_\b)([a-z][A-Za-z0-9]*)_\b/m_$1/g'
    need_database
    fixes="$(mktemp -d)"
    run-clang-tidy -p "$database" -j "$jobs" -quiet -checks='-*,readability-identifier-naming' \
      -export-fixes "$fixes/fixes.yaml" "$(tidy_regex "${2:-}")" >/dev/null 2>&1 || true
    if [ -s "$fixes/fixes.yaml" ]; then
      clang-apply-replacements "$fixes"
    fi
    rm -rf "$fixes"
    ;;
  *) echo "unknown: $1 (ci, format, ui, floors, tidy, fix-format, fix-names)" >&2; exit 2 ;;
esac
