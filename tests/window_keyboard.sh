#!/usr/bin/env bash
# The window from the keyboard alone: Tab moves the focus (drawn as a frame
# around the button) over the enabled buttons and checkboxes in order, Enter
# presses the focused button. Install the plugin, then suppress.
source "$(dirname "$0")/window_lib.bash"
start_xvfb
make_demo_install

start_devserver

start_launcher --root "$ROOT/" --host "127.0.0.1:$PORT"
wait_pixel keys_0_checked 98 161 "$GO" || fail "server row never turned green"
xdotool windowfocus --sync "$WIN" 2>/dev/null || true
key() { xdotool key --delay 150 "$@"; sleep 0.3; }

# The focus frame is ImGui's navigation colour (66,150,250).
NAV="66 150 250"
key Tab Tab
shot keys_1_install_focused
# shellcheck disable=SC2086
[ "$(count_colour_in "$ART/keys_1_install_focused.png" 780 112 90 40 $NAV)" -ge 40 ] || fail "no focus frame on Install"
[ "$(count_colour_in "$ART/keys_1_install_focused.png" 780 80 100 28 $NAV)" -lt 5 ] || fail "focus frame left on Browse"
key Return
wait_for 20 test -f "$PLUGIN/lin_x64/Orvane.xpl" || fail "Enter did not install the plugin"
wait_pixel keys_2_installed 98 126 "$GO" || fail "plugin row not green after install"
[ -f "$GLOBAL.orvane-orig" ] && fail "suppressed before asked"

# Install is gone; from the start the ring is Browse..., the two checkboxes,
# Launch X-Plane, Update & Suppress ("Restore originals" is disabled: skipped).
key Tab Tab Tab Tab Tab
shot keys_3_suppress_focused
# shellcheck disable=SC2086
[ "$(count_colour_in "$ART/keys_3_suppress_focused.png" 205 370 200 50 $NAV)" -ge 40 ] || fail "no focus frame on Update & Suppress"
key Return
wait_pixel keys_4_suppressed 98 178 "$GO" || fail "Enter did not suppress"
[ -f "$GLOBAL.orvane-orig" ] || fail "no backup after the keyboard suppress"
# Passing over the checkboxes with Tab did not change them (the pass records
# restore-on-quit as checked).
grep -q '"quitrestore": *true' "$PLUGIN/ftg_manifest.json" || fail "restore-on-quit changed by Tab"
! grep -q "GLFW" "$WORK/err" || fail "GLFW errors: $(cat "$WORK/err")"
echo "ok"
