#!/usr/bin/env bash
# The real tavrin with names that are no UTF-8 and with FIFOs where files
# belong, on a virtual X display:
#
#   1. `tavrin FOLDER`, FOLDER named "caf\xE9" in Latin-1 as on an old card,
#      says nothing about missing paths and shows its two thumbnails (one
#      picture's name is Latin-1 too);
#   2. a folder whose "TAVLabelInfo.xml" and "x.jpg" are FIFOs, handed over
#      by a later copy, shows its picture's thumbnail and says that its
#      label file cannot be read: no thread waits on them; FOLDER handed
#      over again shows its pictures again;
#   3. Ctrl+Q quits with status 0, "config.xml" remembering FOLDER's very
#      bytes (in the escaped form), and `tavrin` alone then returns to it.
#
# Screens are saved as ARTEFACTS/tavrin-names-*.png.
#
#   end_to_end_names.sh TAVRIN ARTEFACTS
set -euo pipefail
tavrin=$1
artefacts=$(mkdir -p "$2" && cd "$2" && pwd)
data=$(cd "$(dirname "$0")/../data/imageio" && pwd)
for tool in xdotool import convert xmllint xvfb-run; do
  command -v "$tool" > /dev/null || { echo "$tool is missing (scripts/install-packages)" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
rm -f "$artefacts"/tavrin-names-*.png

export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
export TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$TMPDIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
folder="$work/pictures/caf"$'\xe9'
fifos="$work/pictures/fifos"
mkdir -p "$folder" "$fifos"
cp "$data/Canon_40D.jpg" "$folder/"$'\xe9t\xe9'".jpg"
cp "$data/Kodak_CX7530.jpg" "$folder/"
cp "$data/landscape_1.jpg" "$fifos/"
mkfifo "$fifos/TAVLabelInfo.xml" "$fifos/x.jpg"
unset QT_QPA_PLATFORM
export LC_ALL=C
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}ignore_noninstrumented_modules=1"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0"
export TAVRIN="$tavrin" ARTEFACTS="$artefacts" FOLDER="$folder" FIFOS="$fifos" WORK="$work"
export HELPERS="$(cd "$(dirname "$0")" && pwd)/session_helpers.sh"

cat > "$work/session.sh" <<'SESSION'
set -euo pipefail
log="$WORK/tavrin.log"
"$TAVRIN" "$FOLDER" > "$log" 2>&1 &
pid=$!

SESSION=names
source "$HELPERS"
first_thumbnail() { area_is 335 135 195 140 "$1" standard_deviation; }
second_thumbnail() { area_is 580 135 190 140 "$1" standard_deviation; }
later_copy() {
  local status=0
  "$TAVRIN" "$@" >> "$log" 2>&1 || status=$?
  ((status == 0)) || fail "the later copy given '$*' ended with status $status"
}

# 1. The Latin-1 folder given at start.
wait_for "the main window" 90 window_named '^Tavrin$'
main=$(xdotool search --onlyvisible --name '^Tavrin$' | head -1)
wait_for "the first thumbnail" 90 first_thumbnail "> 0.1"
wait_for "the second thumbnail" 60 second_thumbnail "> 0.1"
grep -q "no such file or folder" "$log" && fail "the folder given was taken for a missing one"
shot 1-latin1-folder

# 2. FIFOs where the label file and a picture belong: the label file is
#    refused with the usual message, which is dismissed.
latin1_first=$(area 335 135 195 140)
first_changed() { ! is "$(area 335 135 195 140)" "== $1"; }
# The message box, light over the dark grid below the thumbnails.
two_windows() { area_is 450 395 250 20 "> 0.6"; }
one_window() { area_is 450 395 250 20 "< 0.4"; }
later_copy "$FIFOS"
wait_for "the FIFO folder's picture" 60 first_changed "$latin1_first"
wait_for "the FIFO folder's picture drawn" 60 first_thumbnail "> 0.1"
wait_for "the message about the label file" 60 two_windows
shot 2-fifos
xdotool key --clearmodifiers Return
wait_for "the message to go" 60 one_window
fifos_first=$(area 335 135 195 140)
later_copy "$FOLDER"
wait_for "the Latin-1 folder again" 60 first_changed "$fifos_first"
wait_for "the Latin-1 folder's thumbnails" 60 second_thumbnail "> 0.1"

# 3. Quit; the folder is remembered byte for byte and returned to.
keys "$main" ctrl+q
for ((i = 0; i < 240; ++i)); do
  kill -0 "$pid" 2> /dev/null || break
  sleep 0.25
done
kill -0 "$pid" 2> /dev/null && fail "tavrin did not quit"
wait "$pid" || fail "tavrin quit with status $?"
config="$XDG_CONFIG_HOME/Tavrin/config.xml"
xmllint --noout "$config" || fail "config.xml is no XML"
remembered=$(xmllint --xpath "string(//key[.='CurentFolder']/following-sibling::string[1])" "$config")
[[ $remembered == "${FOLDER%caf*}caf%E9" ]] || fail "config.xml remembers '$remembered'"
"$TAVRIN" > "$log" 2>&1 &
pid=$!
wait_for "the main window again" 90 window_named '^Tavrin$'
main=$(xdotool search --onlyvisible --name '^Tavrin$' | head -1)
wait_for "the remembered folder's thumbnails" 90 second_thumbnail "> 0.1"
shot 3-returned
keys "$main" ctrl+q
for ((i = 0; i < 240; ++i)); do
  kill -0 "$pid" 2> /dev/null || break
  sleep 0.25
done
kill -0 "$pid" 2> /dev/null && fail "tavrin did not quit the second time"
wait "$pid" || fail "tavrin quit with status $? the second time"
echo "the session took ${SECONDS}s"
SESSION
# -noreset: a resetting Xvfb drops a client that connects as the last one leaves.
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" bash "$work/session.sh"
echo "names passed: Latin-1 folder browsed, FIFOs passed over, remembered and returned to"
