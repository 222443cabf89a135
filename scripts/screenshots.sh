#!/usr/bin/env bash
# Renders every window of the GUI to PNG on a private X display (Xvfb with openbox, so the
# windows have their frames), in English and German at scale 1 and 2:
#   scripts/screenshots.sh [output folder] [window name]
# Pictures go to <folder>/<language>-x<scale>/<window>.png (default folder build/screenshots).
# The windows are listed in tests/gui/gallery/GalleryWindows.cpp; a new window adds itself
# there with one entry. Every window is checked (framed, at rest, painted, more than 100 x 50
# pixels, written); the script goes through all four runs and then fails, naming each window
# that did not render.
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

# Large enough that a window at scale 2 is laid out as on a screen of 1600 x 1000 at scale 1,
# not squeezed into the half of it.
exec 3> >(cat >"$work/display")
Xvfb -displayfd 3 -screen 0 3200x2000x24 -nolisten tcp -noreset >/dev/null 2>&1 &
x_pid=$!
exec 3>&-
for _ in $(seq 300); do [ -s "$work/display" ] && break; sleep 0.1; done
if [ ! -s "$work/display" ]; then
  echo "screenshots: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(tr -d '\n' <"$work/display")"
# A busy machine can turn the first clients away while Xvfb still sets up.
for _ in $(seq 300); do xdotool getdisplaygeometry >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 &
wm_pid=$!
# The window manager is ready once it has announced itself on the root window.
for _ in $(seq 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done
if ! xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; then
  echo "screenshots: openbox did not start" >&2
  exit 1
fi

failed=()
for language in ENU DEU; do
  for scale in 1 2; do
    home="$work/home-$language-$scale"
    mkdir -p "$home"
    cp -r "$root/Language" "$home/"
    printf '[Settings]\nLanguage=%s\n' "$language" >"$home/Language/Language.ini"
    printf '[System]\nAutoDetect=0\nVer=8.0\n' >"$home/Tarvixo.ini"
    target="$out/$language-x$scale"
    mkdir -p "$target"
    log="$work/gallery-$language-$scale.log"
    if TARVIXO_HOME="$home" XDG_RUNTIME_DIR="$work" QT_SCALE_FACTOR="$scale" \
      ASAN_OPTIONS=detect_leaks=0 "$gallery" "$target" $only 2>"$log"; then
      echo "$target"
    else
      grep -E ': (FAILED|not created)|no window is named' "$log" |
        sed "s|^|$language-x$scale/|" >&2 || true
      failed+=("$language-x$scale")
    fi
    # Retries are worth knowing about even when the picture came in the end.
    grep -E ': attempt [0-9]+:' "$log" | sed "s|^|$language-x$scale/|" >&2 || true
  done
done
if [ "${#failed[@]}" -ne 0 ]; then
  echo "screenshots: windows did not render in ${failed[*]} (listed above)" >&2
  exit 1
fi
