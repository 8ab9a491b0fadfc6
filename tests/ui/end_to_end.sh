#!/usr/bin/env bash
# Runs the real tavrin on a virtual X display, CYCLES times in a row: each run
# starts, shows its main window (saved as a screenshot) and quits through its
# Quit command with exit status 0. A sanitizer build also fails a run that
# leaks. The last screenshot is kept as ARTEFACTS/tavrin-end-to-end.png. One
# more run is given a JPEG file on a fresh start: it starts in the edit mode
# and asks its first-JPEG question (ARTEFACTS/tavrin-end-to-end-edit.png: the
# question over the dark image pane, under the file-tab strip with the file's
# tab, and a side bar that holds no palette of a raw picture behind it).
#
#   end_to_end.sh TAVRIN ARTEFACTS [CYCLES]
set -euo pipefail
tavrin=$1
artefacts=$2
cycles=${3:-1}
mkdir -p "$artefacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The runs keep their settings, caches and temporary files to themselves.
export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
export TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$TMPDIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
# A ThreadSanitizer build cannot see how Qt's own threads (the accessibility
# bridge's session-bus thread) synchronise, since Qt is not instrumented: only
# accesses made by our code count. A sanitizer build checks for leaks at exit;
# those inside system libraries are not ours.
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}ignore_noninstrumented_modules=1"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0"

cat > "$work/cycles.sh" <<'SCRIPT'
set -u
for ((i = 1; i <= CYCLES; i++)); do
  rm -f "$SHOT"
  "$TAVRIN" --screenshot "$SHOT"
  status=$?
  if ((status != 0)); then echo "run $i: exit status $status" >&2; exit 1; fi
  if [[ ! -s "$SHOT" ]]; then echo "run $i: no screenshot" >&2; exit 1; fi
done
SCRIPT
shot="$work/shot.png"
# -noreset: a resetting Xvfb drops a client that connects as the last one leaves.
TAVRIN="$tavrin" SHOT="$shot" CYCLES="$cycles" \
  xvfb-run -a -s "-screen 0 1280x800x24 -noreset" bash "$work/cycles.sh"

cp "$shot" "$artefacts/tavrin-end-to-end.png"

picture="$work/picture.jpg"
cp "$(cd "$(dirname "$0")/.." && pwd)/data/document/BlueSquare.jpg" "$picture"
edit="$work/edit.png"
xvfb-run -a -s "-screen 0 1280x800x24" "$tavrin" --screenshot "$edit" "$picture"
cp "$edit" "$artefacts/tavrin-end-to-end-edit.png"
brightness=$(convert "$edit" -crop 200x150+100+550 +repage -colorspace Gray -format '%[fx:mean]' info:)
if ! awk -v b="$brightness" 'BEGIN { exit !(b < 0.3) }'; then
  echo "a file given at start did not show the edit mode (centre brightness $brightness)" >&2
  exit 1
fi
# The file-tab strip (grey 0.75) runs under the toolbar and above the image
# pane, right of its tab.
strip=$(convert "$edit" -crop 300x8+500+92 +repage -colorspace Gray -format '%[fx:mean]' info:)
if ! awk -v b="$strip" 'BEGIN { exit !(b > 0.7 && b < 0.8) }'; then
  echo "no file-tab strip above the edit mode's image pane (brightness $strip)" >&2
  exit 1
fi
# Nothing read yet: the side bar stands empty (one grey) behind the question.
sidebar=$(convert "$edit" -crop 280x300+965+75 +repage -colorspace Gray -format '%[fx:standard_deviation]' info:)
if ! awk -v d="$sidebar" 'BEGIN { exit !(d < 0.01) }'; then
  echo "the side bar shows palettes behind the first-JPEG question (deviation $sidebar)" >&2
  exit 1
fi
read -r width height colours < <(identify -format '%w %h %k\n' "$shot")
if ((width < 1100 || height < 600 || colours < 3)); then
  echo "the screenshot is ${width}x${height} with $colours colours: not the main window" >&2
  exit 1
fi
test -s "$XDG_CONFIG_HOME/Tavrin/config.xml" || { echo "config.xml was not written at quit" >&2; exit 1; }
echo "$cycles runs of $tavrin started, showed the main window and quit with status 0"
