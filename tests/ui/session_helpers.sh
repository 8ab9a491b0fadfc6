# Helpers of the end-to-end sessions that drive the real tavrin on a virtual
# X display, sourced by their session scripts. The session sets `pid` (the
# running tavrin), `log` (its output) and `SESSION` (the name its messages
# and screens carry); screens go to $ARTEFACTS/tavrin-$SESSION-NAME.png and
# work files to $WORK.

shot() {
  import -window root "$ARTEFACTS/tavrin-$SESSION-$1.png"
  echo "$1 at ${SECONDS}s"
}
fail() {
  echo "$SESSION: $* (after ${SECONDS}s)" >&2
  shot failure || true
  kill "$pid" 2> /dev/null || true
  cat "$log" >&2
  exit 1
}
# Polls until the command succeeds; a loaded machine gets a generous limit.
wait_for() {
  local what=$1 limit=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < end)) || fail "timed out after ${limit}s waiting for $what"
    kill -0 "$pid" 2> /dev/null || fail "tavrin ended while waiting for $what"
    sleep 0.25
  done
}
# The mean of a screen area (0 to 1): grey, or one channel minus another, or
# another measure (standard_deviation: above 0.1 where a picture is).
area() {
  import -window root -crop "$3x$4+$1+$2" +repage "$WORK/area.png"
  convert "$WORK/area.png" -format "%[fx:${5:-mean}]" info:
}
is() { awk -v v="$1" "BEGIN { exit !(v $2) }"; }
area_is() { is "$(area "$1" "$2" "$3" "$4" "${6:-mean}")" "$5"; }
window_named() { xdotool search --onlyvisible --name "$1" > /dev/null 2>&1; }
no_window_named() { ! window_named "$1"; }
# Without a window manager the keyboard focus is given explicitly.
keys() {
  xdotool windowfocus --sync "$1" 2> /dev/null || true
  shift
  xdotool key --clearmodifiers "$@"
}
