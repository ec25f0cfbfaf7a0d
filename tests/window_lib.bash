# Shared by the window tests: a private Xvfb display, a private HOME and TMPDIR,
# and helpers to find, photograph and close the launcher's window.
# Not a test itself (sourced by tests/window_*.sh).
set -euo pipefail
BUILD="${1:?build folder}"
SRC="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ART="$BUILD/test-artifacts"
mkdir -p "$ART"
WORK="$(mktemp -d /tmp/orvl-wtest-XXXXXX)"
export HOME="$WORK/home" TMPDIR="$WORK/tmp"
unset XDG_RUNTIME_DIR  # the single-instance lock then lies in this HOME, one per test
mkdir -p "$HOME" "$TMPDIR"
XVFB_PID=""
PIDS=()

# The demo installation in $WORK (tools/make_demo.sh): ROOT is its X-Plane
# folder, PLUGIN the plugin's folder, GLOBAL the global airports file.
make_demo_install() {
  "$SRC/tools/make_demo.sh" "$BUILD" "$WORK"
  ROOT="$WORK/X-Plane 12"
  PLUGIN="$ROOT/Resources/plugins/Orvane"
  GLOBAL="$ROOT/Global Scenery/Global Airports/Earth nav data/apt.dat"
}

cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# owns_display PID N: true when process PID holds a listening socket of display
# :N (its file descriptors against the kernel's table of Unix sockets).
owns_display() {
  local inodes
  inodes=$(awk -v n="$2" '$6 == "01" && ($8 == "/tmp/.X11-unix/X" n || $8 == "@/tmp/.X11-unix/X" n) {print $7}' /proc/net/unix)
  [ -n "$inodes" ] || return 1
  local fd target
  for fd in /proc/"$1"/fd/*; do
    target=$(readlink "$fd" 2>/dev/null || true)
    for i in $inodes; do [ "$target" = "socket:[$i]" ] && return 0; done
  done
  return 1
}

# start_xvfb: a display of our own. Xvfb picks a free number itself and writes
# it to a descriptor once it is ready (-displayfd), so two tests never take the
# same one; then the listening socket of that display must be our Xvfb's, and
# the display must answer. -noreset: an X server resets when its last client
# leaves (the check above is one), and a client that connects meanwhile (the
# launcher) is refused with "Failed to open display".
start_xvfb() {
  local out="$WORK/xvfb.display" n lockpid
  : >"$out"
  Xvfb -displayfd 3 -noreset -screen 0 1100x800x24 -nolisten tcp 3>"$out" >"$WORK/xvfb.log" 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 150); do
    n=$(head -n 1 "$out" | tr -dc 0-9)
    [ -n "$n" ] && break
    kill -0 "$XVFB_PID" 2>/dev/null || { echo "Xvfb ended: $(tail -n 3 "$WORK/xvfb.log")" >&2; exit 1; }
    sleep 0.1
  done
  [ -n "$n" ] || { echo "Xvfb gave no display number within 15 s" >&2; exit 1; }
  owns_display "$XVFB_PID" "$n" || { echo "display :$n is not served by our Xvfb $XVFB_PID" >&2; exit 1; }
  export DISPLAY=":$n"
  xdotool getdisplaygeometry >/dev/null 2>&1 || { echo "display :$n does not answer" >&2; exit 1; }
  kill -0 "$XVFB_PID" 2>/dev/null || { echo "our Xvfb on :$n is gone" >&2; exit 1; }
  echo "Xvfb $XVFB_PID on :$n"
}

# find_window: prints the id of the "Orvane Launcher" window, waiting up to 30 s.
find_window() {
  local id
  for _ in $(seq 300); do
    id=$(xdotool search --name '^Orvane Launcher$' 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# start_devserver [ARGS...]: the development server over $WORK/server (the
# demo's fixtures) with extra arguments such as --fault; sets PORT.
start_devserver() {
  "$BUILD/orvane-devserver" "$WORK/server" "$@" >"$WORK/server.out" 2>/dev/null &
  PIDS+=("$!")
  wait_for 10 test -s "$WORK/server.out" || fail "no dev server"
  PORT=$(head -n 1 "$WORK/server.out")
}

# start_launcher ARGS...: the launcher in the background (standard error in
# $WORK/err); sets L and WIN, or fails saying what it saw.
start_launcher() {
  "$BUILD/orvane-launcher" "$@" 2>"$WORK/err" &
  L=$!; PIDS+=("$L")
  WIN=$(find_window) && return 0
  {
    echo "no window on $DISPLAY after 30 s"
    if kill -0 "$L" 2>/dev/null; then echo "launcher $L still running: $(tr '\0' ' ' <"/proc/$L/cmdline")"
      echo "  state: $(grep -E '^(State|Threads)' "/proc/$L/status" | tr '\n' ' ')"
      echo "  stack of its main thread: $(tr '\n' ' ' <"/proc/$L/stack" 2>/dev/null || true)"
    else set +e; wait "$L"; echo "launcher ended with status $?"; set -e; fi
    echo "launcher stderr: $(cat "$WORK/err")"
    kill -0 "$XVFB_PID" 2>/dev/null && echo "Xvfb $XVFB_PID alive" || echo "Xvfb $XVFB_PID gone"
    owns_display "$XVFB_PID" "${DISPLAY#:}" && echo "display still ours" || echo "display NOT ours"
    echo "windows: $(xdotool search --name . getwindowname %@ 2>&1 | tr '\n' '|')"
  } >&2
  fail "no window"
}

shot() { import -window root "$ART/$1.png"; }

# count_colour_in FILE X Y W H R G B: the same inside one rectangle.
count_colour_in() {
  convert "$1" -crop "$4x$5+$2+$3" +repage -fuzz 6% -fill white -opaque "rgb($6,$7,$8)" \
    -fill black +opaque white -format '%[fx:mean*w*h]' info: | cut -d. -f1
}

# shot_until NAME R G B MIN: takes screenshots (up to 20 s) until at least MIN
# pixels of that colour show; false when they never do.
shot_until() {
  for _ in $(seq 40); do
    shot "$1"
    [ "$(count_colour "$ART/$1.png" "$2" "$3" "$4")" -ge "$5" ] && return 0
    sleep 0.5
  done
  return 1
}

# count_colour FILE R G B: number of pixels within a small distance of that colour.
count_colour() {
  convert "$1" -fuzz 4% -fill white -opaque "rgb($2,$3,$4)" -fill black +opaque white \
    -format '%[fx:mean*w*h]' info: | cut -d. -f1
}

# wait_exit PID SECONDS: waits for the process to end; sets RC to its exit
# status, or to "timeout". Call it directly, not in $(...): only this shell can wait.
wait_exit() {
  local pid=$1 s=$2
  RC=timeout
  for _ in $(seq $((s * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      set +e; wait "$pid"; RC=$?; set -e
      return 0
    fi
    sleep 0.1
  done
}

fail() { echo "FAIL: $*" >&2; exit 1; }

# pixel FILE X Y: "R,G,B" of one pixel.
pixel() {
  convert "$1" -format '%[fx:int(255*p{'"$2"','"$3"'}.r)],%[fx:int(255*p{'"$2"','"$3"'}.g)],%[fx:int(255*p{'"$2"','"$3"'}.b)]' info:
}

# near R,G,B R,G,B: true when the two colours are within 12 per channel.
near() {
  local IFS=,
  read -r a b c <<<"$1"
  read -r x y z <<<"$2"
  (( a-x < 13 && x-a < 13 && b-y < 13 && y-b < 13 && c-z < 13 && z-c < 13 ))
}

# wait_pixel NAME X Y R,G,B: screenshots (up to 30 s) until that pixel shows the colour.
wait_pixel() {
  for _ in $(seq 60); do
    shot "$1"
    near "$(pixel "$ART/$1.png" "$2" "$3")" "$4" && return 0
    sleep 0.5
  done
  echo "pixel $2,$3 is $(pixel "$ART/$1.png" "$2" "$3"), wanted $4" >&2
  return 1
}

# wait_for SECONDS COMMAND...: retries the command every 0.2 s.
wait_for() {
  local s=$1; shift
  for _ in $(seq $((s * 5))); do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

click() { xdotool mousemove "$1" "$2" click 1; }

GO=39,209,124
STOP=232,70,63
AMBER=236,166,60
