#!/usr/bin/env bash
# A pass slowed by the server (its FTG network answers after 3 s): while it
# waits, the window shows the busy label with a thin progress bar beside it and
# the counts below ("1 of 2 files, ..."). Screenshots in build/test-artifacts/.
source "$(dirname "$0")/window_lib.bash"
start_xvfb
make_demo_install

start_devserver --fault /api/ftg/XDMA/net delay:3000

start_launcher --root "$ROOT/" --host "127.0.0.1:$PORT"
wait_pixel progress_0_checked 98 161 "$GO" || fail "server row never turned green"

# "Update & Suppress" (the Install button keeps the rows apart: buttons at y 404).
click 305 404
# The pass visits the pack, then waits for the global file's network: the bar
# is half full (green) right of the buttons, the label amber above it.
seen=""
for _ in $(seq 40); do
  shot progress_1_bar
  if [ "$(count_colour_in "$ART/progress_1_bar.png" 590 384 300 20 39 209 124)" -ge 30 ]; then seen=1; break; fi
  sleep 0.1
done
[ -n "$seen" ] || fail "no progress bar while the pass ran"
[ "$(count_colour_in "$ART/progress_1_bar.png" 590 384 120 20 236 166 60)" -ge 30 ] || fail "no busy label beside the bar"
# The counts under the label, read back from the screen.
convert "$ART/progress_1_bar.png" -crop 300x22+586+402 +repage -colorspace Gray -negate -resize 400% \
  "$ART/progress_1_counts.png"
counts=$(tesseract "$ART/progress_1_counts.png" - --psm 7 2>/dev/null | tr -s ' ' | sed 's/^ *//; s/ *$//')
echo "counts on screen: '$counts'"
[[ "$counts" =~ ^1\ of\ 2\ files,\ 0\ of\ 1\ KB$ ]] || fail "counts read '$counts', wanted '1 of 2 files, 0 of 1 KB'"

# The pass ends: the label, bar and counts go, the scenery row turns green.
wait_pixel progress_2_done 98 187 "$GO" || fail "scenery row not green after the pass"
[ "$(count_colour_in "$ART/progress_2_done.png" 590 384 300 40 39 209 124)" -lt 5 ] || fail "the bar stayed after the job"
! grep -q "GLFW" "$WORK/err" || fail "GLFW errors: $(cat "$WORK/err")"
echo "ok"
