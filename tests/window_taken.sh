#!/usr/bin/env bash
# The "Taken lights" window on the demo after "Update & Suppress": the Scenery
# row's "Show" opens it, XDMA is picked from the list, and its map shows runs
# in both colours (stop bar / lead-on and FTG network only); the mouse wheel
# zooms the map out and dragging pans it. Screenshots go to build/test-artifacts/.
source "$(dirname "$0")/window_lib.bash"
start_xvfb
make_demo_install

"$BUILD/orvane-devserver" "$WORK/server" >"$WORK/server.out" 2>/dev/null &
PIDS+=("$!")
wait_for 10 test -s "$WORK/server.out" || fail "no dev server"
PORT=$(head -n 1 "$WORK/server.out")

"$BUILD/orvane-launcher" --root "$ROOT/" --host "127.0.0.1:$PORT" 2>"$WORK/err" &
L=$!; PIDS+=("$L")
find_window >/dev/null || fail "no window"
wait_pixel taken_0_start 98 161 "$GO" || fail "server row never turned green"

# Install the plugin (the row button), then "Update & Suppress".
click 821 131
wait_pixel taken_0_installed 98 126 "$GO" || fail "plugin row not green after install"
click 305 394
wait_pixel taken_0_suppressed 98 178 "$GO" || fail "scenery row not green after suppress"
grep -q '"f":1' "$PLUGIN/orv_taken.json" || fail "the demo record has no FTG-only run"
grep -q '"c":10[1345],"p"' "$PLUGIN/orv_taken.json" || fail "the demo record has no stop run"

# The map pane of the "Taken lights" window (placed at 20,50, 860 x 600); the
# legend sits above this rectangle, outside it.
MAPX=300 MAPY=200 MAPW=540 MAPH=390
stop_px() { count_colour_in "$1" $MAPX $MAPY $MAPW $MAPH 232 70 63; }
go_px() { count_colour_in "$1" $MAPX $MAPY $MAPW $MAPH 39 209 124; }

# "Show" at the right of the Scenery row: the list, and no map yet.
sleep 1
click 820 178
wait_pixel taken_1_list 400 64 "44,56,80" || fail "the Taken lights window did not open"
sleep 1
shot taken_1_list
[ "$(stop_px "$ART/taken_1_list.png")" -eq 0 ] || fail "stop-coloured pixels before an airport was picked"
[ "$(go_px "$ART/taken_1_list.png")" -eq 0 ] || fail "go-coloured pixels before an airport was picked"

# Pick XDMA (first in the list; the list is greyed out until the reading job
# has fully ended, so the click is repeated), move the mouse off the window,
# and wait for its map.
ok=0
for _ in $(seq 40); do
  click 72 154
  xdotool mousemove 1000 760
  sleep 0.5
  shot taken_2_map
  s=$(stop_px "$ART/taken_2_map.png"); g=$(go_px "$ART/taken_2_map.png")
  [ "$s" -ge 40 ] && [ "$g" -ge 40 ] && { ok=1; break; }
done
[ "$ok" = 1 ] || fail "XDMA's map lacks a run colour (stop $s, go $g pixels)"
echo "map of XDMA: $s stop-coloured and $g go-coloured pixels"

# The wheel zooms out about the cursor: the runs get shorter.
xdotool mousemove 570 400
for _ in 1 2 3 4 5 6; do xdotool click 5; sleep 0.1; done
xdotool mousemove 1000 760
sleep 1
shot taken_3_zoomed
g2=$(go_px "$ART/taken_3_zoomed.png")
[ "$g2" -gt 0 ] && [ "$g2" -lt "$g" ] || fail "zooming out did not shrink the runs ($g -> $g2 go pixels)"

# Dragging pans: the runs move 150 px to the right, out of the left half.
left_go() { count_colour_in "$1" 300 200 300 390 39 209 124; }
[ "$(left_go "$ART/taken_3_zoomed.png")" -gt 0 ] || fail "the zoomed runs are not where expected"
xdotool mousemove 500 300 mousedown 1
for x in 530 560 590 620 650; do xdotool mousemove "$x" 300; sleep 0.05; done
xdotool mouseup 1; sleep 0.3; xdotool mousemove 1000 760
sleep 1
shot taken_4_panned
[ "$(left_go "$ART/taken_4_panned.png")" -eq 0 ] || fail "dragging did not move the runs to the right"
[ "$(go_px "$ART/taken_4_panned.png")" -gt 0 ] || fail "the runs left the map after dragging"

# The launcher keeps running with the view open, and wrote no GLFW errors.
kill -0 "$L" || fail "the launcher ended"
! grep -q "GLFW" "$WORK/err" || fail "GLFW errors: $(cat "$WORK/err")"
echo "ok"
