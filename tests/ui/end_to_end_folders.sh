#!/usr/bin/env bash
# The real tavrin given folders on a virtual X display, as a user starts it
# from a terminal:
#
#   1. `tavrin FOLDER` (a folder with blanks in its name, outside the home,
#      in the run's own temporary folder) shows that folder's four
#      thumbnails with their captions;
#   2. `tavrin OTHER` while it runs hands the folder over and ends with
#      status 0; the running window switches to OTHER's one picture;
#   3. `tavrin` alone ends with status 0 and leaves the channel to the
#      running copy: `tavrin FOLDER` then switches it back;
#   4. a path that names nothing, handed over, is told in an alert; keys
#      pressed meanwhile go to the main window (which takes none), the
#      alert is answered with the mouse;
#   5. Ctrl+Q quits it with status 0, "config.xml" remembering FOLDER;
#   6. `tavrin --screenshot SHOT OTHER`, as scripts/run starts it without a
#      display, saves a picture that shows OTHER's thumbnail.
#
# Screens are saved as ARTEFACTS/tavrin-folders-*.png.
#
#   end_to_end_folders.sh TAVRIN ARTEFACTS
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
rm -f "$artefacts"/tavrin-folders-*.png

# The run keeps its settings, caches and temporary files to itself; its
# pictures lie in its temporary folder, outside the home.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" XDG_DATA_HOME="$work/data"
export TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/runtime"
mkdir -p "$HOME" "$TMPDIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
folder="$work/pictures/some folder with spaces"
other="$work/pictures/other"
mkdir -p "$folder" "$other"
cp "$data/Canon_40D.jpg" "$data/Kodak_CX7530.jpg" "$data/Olympus_C8080WZ.jpg" "$data/DSCN0010.jpg" "$folder/"
cp "$data/landscape_1.jpg" "$other/"
unset QT_QPA_PLATFORM
export LC_ALL=C
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}ignore_noninstrumented_modules=1"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0"
export TAVRIN="$tavrin" ARTEFACTS="$artefacts" FOLDER="$folder" OTHER="$other" WORK="$work"
export HELPERS="$(cd "$(dirname "$0")" && pwd)/session_helpers.sh"

cat > "$work/session.sh" <<'SESSION'
set -euo pipefail
log="$WORK/tavrin.log"
"$TAVRIN" "$FOLDER" > "$log" 2>&1 &
pid=$!

SESSION=folders
source "$HELPERS"
# The grid's first and second thumbnails, and the first caption.
first_thumbnail() { area_is 335 135 195 140 "$1" standard_deviation; }
second_thumbnail() { area_is 580 135 190 140 "$1" standard_deviation; }
first_caption() { area_is 340 298 190 14 "$1" standard_deviation; }
later_copy() {
  local status=0
  "$TAVRIN" "$@" >> "$log" 2>&1 || status=$?
  ((status == 0)) || fail "the later copy given '$*' ended with status $status"
}

# 1. The folder given, its four thumbnails with their captions.
wait_for "the main window" 90 window_named '^Tavrin$'
main=$(xdotool search --onlyvisible --name '^Tavrin$' | head -1)
wait_for "the first thumbnail" 90 first_thumbnail "> 0.1"
wait_for "the second thumbnail" 60 second_thumbnail "> 0.1"
first_caption "> 0.05" || fail "no caption under the first thumbnail"
shot 1-folder

# 2. Another folder handed to the running copy.
later_copy "$OTHER"
wait_for "the other folder's one picture" 60 second_thumbnail "< 0.02"
wait_for "the other folder's thumbnail" 60 first_thumbnail "> 0.1"
shot 2-handed-over

# 3. A later copy with nothing to hand over leaves the channel where it is.
later_copy
kill -0 "$pid" 2> /dev/null || fail "the running copy ended"
later_copy "$FOLDER"
wait_for "the first folder again" 60 second_thumbnail "> 0.1"
shot 3-back

# 4. An alert over the window, the user's keys meanwhile given to the
#    window, the alert answered with the mouse: the quit key still quits.
alert_geometry() {
  local window
  for window in $(xdotool search --onlyvisible --pid "$pid" 2> /dev/null); do
    [[ $window == "$main" ]] && continue
    xdotool getwindowgeometry --shell "$window"
    return 0
  done
  return 1
}
alert_up() { alert_geometry > /dev/null; }
no_alert() { ! alert_up; }
later_copy "$WORK/nowhere.jpg"
wait_for "the alert naming the missing path" 60 alert_up
xdotool windowfocus "$main"
xdotool key --clearmodifiers 3 Right
shot 4-alert
eval "$(alert_geometry)"
xdotool mousemove --sync $((X + WIDTH - 60)) $((Y + HEIGHT - 25)) click 1
wait_for "the alert to go" 30 no_alert

# 5. Quit.
keys "$main" ctrl+q
for ((i = 0; i < 240; ++i)); do
  kill -0 "$pid" 2> /dev/null || break
  sleep 0.25
done
kill -0 "$pid" 2> /dev/null && fail "tavrin did not quit"
wait "$pid" || fail "tavrin quit with status $?"
remembered=$(xmllint --xpath "string(//key[.='CurentFolder']/following-sibling::string[1])" \
  "$XDG_CONFIG_HOME/Tavrin/config.xml")
[[ $remembered == "$FOLDER" ]] || fail "config.xml remembers '$remembered', not '$FOLDER'"

# 6. A picture of the window as scripts/run takes it.
"$TAVRIN" --screenshot "$WORK/screenshot.png" "$OTHER" >> "$log" 2>&1 || fail "the screenshot run failed"
cp "$WORK/screenshot.png" "$ARTEFACTS/tavrin-folders-6-screenshot.png"
thumbnail=$(convert "$WORK/screenshot.png" -crop 195x140+335+135 +repage -format "%[fx:standard_deviation]" info:)
is "$thumbnail" "> 0.1" || fail "the screenshot shows no thumbnail (deviation $thumbnail)"
echo "the session took ${SECONDS}s"
SESSION
# -noreset: a resetting Xvfb drops a client that connects as the last one leaves.
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" bash "$work/session.sh"
echo "folders passed: browsed, handed over, kept the channel, told, quit, photographed"
