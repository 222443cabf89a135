#!/usr/bin/env bash
# Renders every window of the GUI to PNG on a private X display (Xvfb with openbox, so the
# windows have their frames), in English and German at scale 1 and 2:
#   scripts/screenshots.sh [output folder] [window name]
# Pictures go to <folder>/<language>-x<scale>/<window>.png (default folder build/screenshots).
# The windows are listed in tests/gui/gallery/GalleryWindows.cpp; a new window adds itself
# there with one entry.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-$root/build/screenshots}"
only="${2:-}"
build="$root/build/test"
"$root/scripts/build.sh" test >/dev/null
gallery="$build/tests/tarvixo_gallery"

work="$(mktemp -d /tmp/tarvixo-shots.XXXXXX)"
cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "${x_pid:-}" ] && kill "$x_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3> >(cat >"$work/display")
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
x_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(tr -d '\n' <"$work/display")"
openbox >/dev/null 2>&1 &
wm_pid=$!
sleep 1

for language in ENU DEU; do
  for scale in 1 2; do
    home="$work/home-$language-$scale"
    mkdir -p "$home"
    cp -r "$root/Language" "$home/"
    printf '[Settings]\nLanguage=%s\n' "$language" >"$home/Language/Language.ini"
    printf '[System]\nAutoDetect=0\nVer=8.0\n' >"$home/Tarvixo.ini"
    target="$out/$language-x$scale"
    mkdir -p "$target"
    TARVIXO_HOME="$home" XDG_RUNTIME_DIR="$work" QT_SCALE_FACTOR="$scale" \
      ASAN_OPTIONS=detect_leaks=0 "$gallery" "$target" $only
    echo "$target"
  done
done
