#!/usr/bin/env bash
# A user's session with the real tavrin on a virtual X display, driven from
# outside with xdotool (clicks and the program's own key shortcuts) and
# checked with independent tools:
#
#   1. the browser opens ~/Pictures: three camera JPEGs and a KPX file;
#   2. the first picture, clicked, gets three stars (key 3) and the red
#      label (key 6);
#   3. the rating filter "three stars or more" leaves only that picture;
#   4. the preview mode shows it;
#   5. the filter is cleared, the KPX file opens in the edit mode;
#   6. it is exported as a JPEG (Ctrl+E), its exposure raised to +1.5 EV in
#      the palette, and exported again;
#   7. the program quits (Ctrl+Q) without saving the KPX file.
#
# Checked: the folder's label file (xmllint) holds the rating and the label,
# the folder's database (sqlite3) lists the folder's files, both exports are
# 300x200 JPEGs (identify, exiftool) and the second is brighter, the KPX file
# is byte for byte what it was, the exit status is 0 and no temporary file is
# left in the folder. Each step's screen is saved as
# ARTEFACTS/tavrin-flow-NN-*.png. The steps find the session's home under
# the folder tree's "Users" root, so it is made in /home; without a writable
# /home the test is skipped (exit 77).
#
#   end_to_end_flow.sh TAVRIN TOOL_MAKE_KPX ARTEFACTS
set -euo pipefail
tavrin=$1
make_kpx=$2
artefacts=$(mkdir -p "$3" && cd "$3" && pwd)
data=$(cd "$(dirname "$0")/../data/imageio" && pwd)
for tool in xdotool import convert identify exiftool sqlite3 xmllint xvfb-run; do
  command -v "$tool" > /dev/null || { echo "$tool is missing (scripts/install-packages)" >&2; exit 1; }
done
home=$(mktemp -d /home/tavrin-flow.XXXXXX 2> /dev/null) || { echo "/home is not writable: skipped" >&2; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$home" "$work"' EXIT
trap 'exit 1' INT TERM  # a test timeout still removes the session's home
rm -f "$artefacts"/tavrin-flow-*.png

pictures="$home/Pictures"
mkdir -p "$pictures"
cp "$data/Canon_40D.jpg" "$data/Kodak_CX7530.jpg" "$data/Olympus_C8080WZ.jpg" "$pictures/"
"$make_kpx" --size 300x200 "$pictures/Synthetic.kpx" > /dev/null
kpx_sum=$(md5sum < "$pictures/Synthetic.kpx")

# The session keeps its settings, caches and temporary files to itself.
export HOME="$home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
export TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$TMPDIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM
export LC_ALL=C
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}ignore_noninstrumented_modules=1"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0"
export TAVRIN="$tavrin" ARTEFACTS="$artefacts" PICTURES="$pictures" WORK="$work"
export HELPERS="$(cd "$(dirname "$0")" && pwd)/session_helpers.sh"

cat > "$work/session.sh" <<'SESSION'
set -euo pipefail
log="$WORK/tavrin.log"
"$TAVRIN" > "$log" 2>&1 &
pid=$!

SESSION=flow
source "$HELPERS"
click() { xdotool mousemove --sync "$1" "$2" click "${3:-1}"; }
is_jpeg() { [[ $(identify -format '%m %w %h' "$1" 2> /dev/null) == "JPEG 300 200" ]]; }
export_as() {
  # The export is on once the picture is on the screen: its button's blue
  # arrow, grey while it is off.
  wait_for "the export button" 90 area_is 214 36 14 12 "> 0.15" "mean.b-mean.r"
  keys "$main" ctrl+e
  wait_for "the export dialog" 60 window_named '^Develop and Save$'
  local dialog
  dialog=$(xdotool search --onlyvisible --name '^Develop and Save$' | head -1)
  # Painted: the empty white part of its file list.
  wait_for "the export dialog's file list" 30 area_is 440 285 450 90 "> 0.98"
  shot "$2"
  keys "$dialog" ctrl+a
  xdotool type --delay 20 "$1"
  keys "$dialog" Return
  wait_for "the dialog to close" 60 no_window_named '^Develop and Save$'
  wait_for "the exported $1" 90 is_jpeg "$PICTURES/$1"
}

# 1. The browser shows the four files of ~/Pictures (the fourth, the KPX
#    file, in the second row).
wait_for "the main window" 60 window_named '^Tavrin$'
main=$(xdotool search --onlyvisible --name '^Tavrin$' | head -1)
wait_for "the KPX thumbnail" 60 area_is 350 440 160 130 "> 0.1" standard_deviation
shot 01-browser

# 2. Three stars and the red label for the first picture, which the click
#    makes current (nothing is until the user chooses).
click 435 200
keys "$main" 3 6
wait_for "the rating under the first thumbnail" 30 area_is 341 373 50 12 "> 0.1" "mean.r-mean.b"
shot 02-rated

# 3. The rating filter: three stars or more.
click 490 81
wait_for "the filter menu" 30 area_is 470 186 150 12 "> 0.8"
click 400 192
wait_for "the other pictures to go" 30 area_is 580 130 190 150 "< 0.02" standard_deviation
area_is 340 140 190 120 "> 0.05" standard_deviation || fail "the rated picture went with the filter"
shot 03-filtered

# 4. The preview mode: the picture above the thumbnails.
click 1226 42
wait_for "the preview" 60 area_is 600 150 300 250 "> 0.05" standard_deviation
shot 04-preview

# 5. All pictures again, back to the grid, the KPX file into the edit mode.
click 831 522
click 1259 42
wait_for "the KPX thumbnail again" 60 area_is 350 440 160 130 "> 0.1" standard_deviation
click 433 505
click 40 42
# The file-tab strip (grey 0.75) above the image pane, then the developed
# picture without the progress bar under it.
wait_for "the edit mode" 60 area_is 500 92 300 8 "> 0.7"
wait_for "the picture in the edit mode" 90 area_is 0 700 900 50 "> 0.1" standard_deviation
wait_for "the development to end" 90 area_is 10 782 500 12 "< 0.2" "mean.b-mean.r"
shot 05-edit

# 6. Exported as it is, then with more exposure.
export_as before.jpg 06-export-dialog
before_screen=$(area 400 350 400 300)
click 998 77
wait_for "the exposure palette" 30 area_is 985 108 75 4 "> 0.3" "mean.b-mean.r"
click 1206 111
keys "$main" ctrl+a
xdotool type --delay 20 "1.5"
keys "$main" Return
wait_for "a brighter picture on the screen" 90 area_is 400 350 400 300 "> $before_screen + 0.04"
wait_for "the development to end" 90 area_is 10 782 500 12 "< 0.2" "mean.b-mean.r"
shot 07-exposure
export_as after.jpg 08-export-again
shot 09-exported

# 7. Quit; asked whether to save the changed KPX file: No.
keys "$main" ctrl+q
# The question's blue sign, left of its text.
wait_for "the save question" 60 area_is 449 320 30 30 "> 0.3" "mean.b-mean.r"
shot 10-save-question
click 677 398
for ((i = 0; i < 240; ++i)); do
  kill -0 "$pid" 2> /dev/null || break
  sleep 0.25
done
if kill -0 "$pid" 2> /dev/null; then
  fail "tavrin did not quit"
fi
wait "$pid" || fail "tavrin quit with status $?"
echo "the session took ${SECONDS}s"
SESSION
# -noreset: a resetting Xvfb drops a client that connects as the last one leaves.
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" bash "$work/session.sh"

# The rating and the label in the folder's label file (red is 4 there).
labels="$pictures/TAVLabelInfo.xml"
xmllint --noout "$labels"
entry="/plist/dict/key[.='Canon_40D.jpg']/following-sibling::dict[1]"
rate=$(xmllint --xpath "string($entry/key[.='Rate']/following-sibling::integer[1])" "$labels")
colour=$(xmllint --xpath "string($entry/key[.='Color']/following-sibling::integer[1])" "$labels")
[[ $rate == 3 && $colour == 4 ]] || { echo "label file: rate '$rate', colour '$colour' (want 3, 4)" >&2; exit 1; }
# The folder's database lists what was browsed.
database=$(ls "$XDG_CACHE_HOME"/Tavrin/tavdb/*.tavdb)
listed=$(sqlite3 "$database" "SELECT FileName FROM ImageInfo")
for name in Canon_40D.jpg Kodak_CX7530.jpg Olympus_C8080WZ.jpg Synthetic.kpx; do
  grep -q -E "(^|/)$name\$" <<< "$listed" || { echo "the folder's database lacks $name: $listed" >&2; exit 1; }
done
# Two JPEGs, the second brighter.
for name in before after; do
  [[ $(exiftool -s3 -FileType "$pictures/$name.jpg") == JPEG ]] || { echo "$name.jpg is no JPEG" >&2; exit 1; }
done
before=$(convert "$pictures/before.jpg" -colorspace Gray -format '%[fx:mean]' info:)
after=$(convert "$pictures/after.jpg" -colorspace Gray -format '%[fx:mean]' info:)
awk -v a="$after" -v b="$before" 'BEGIN { exit !(a > b + 0.05) }' ||
  { echo "the export after +1.5 EV (mean $after) is not brighter than before (mean $before)" >&2; exit 1; }
[[ $(md5sum < "$pictures/Synthetic.kpx") == "$kpx_sum" ]] || { echo "the KPX file changed without a save" >&2; exit 1; }
leftovers=$(cd "$pictures" && ls -A | grep -v -x -e Canon_40D.jpg -e Kodak_CX7530.jpg -e Olympus_C8080WZ.jpg \
  -e Synthetic.kpx -e before.jpg -e after.jpg -e TAVLabelInfo.xml || true)
[[ -z $leftovers ]] || { echo "left in the folder: $leftovers" >&2; exit 1; }
echo "flow passed: rated, filtered, previewed, edited, exported (mean $before -> $after), quit"
