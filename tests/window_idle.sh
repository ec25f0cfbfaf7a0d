#!/usr/bin/env bash
# At rest the launcher sleeps: with the demo open and its check done, the CPU
# time it uses over 20 s (from /proc) is printed; a loop that spins (the bound
# is a wide 10 % of one core) fails. Then a job still wakes it: the window
# follows a restore to its end without any input.
source "$(dirname "$0")/window_lib.bash"
start_xvfb
make_demo_install

start_devserver

start_launcher --root "$ROOT/" --host "127.0.0.1:$PORT"
wait_pixel idle_1_checked 98 161 "$GO" || fail "server row never turned green"
sleep 3  # the check job's end and its refresh are behind us

# utime + stime of the launcher, in clock ticks (fields 14 and 15 of stat,
# counted after the command name in parentheses).
ticks() { sed 's/^.*) //' "/proc/$L/stat" | awk '{print $12 + $13}'; }
hz=$(getconf CLK_TCK)
t0=$(ticks); s0=$(date +%s.%N)
sleep 20
t1=$(ticks); s1=$(date +%s.%N)
pct=$(awk -v t="$((t1 - t0))" -v hz="$hz" -v a="$s0" -v b="$s1" 'BEGIN { printf "%.2f", 100 * t / hz / (b - a) }')
echo "idle CPU: $((t1 - t0)) ticks in $(awk -v a="$s0" -v b="$s1" 'BEGIN{printf "%.1f", b-a}') s = $pct % of one core"
awk -v p="$pct" 'BEGIN { exit !(p < 10) }' || fail "the launcher spins at rest ($pct % of a core)"

# Nothing is suppressed yet, so suppress from the command line; the window's
# periodic refresh (it wakes for it) then shows the scenery as modified.
"$BUILD/orvane-cli" suppress --root "$ROOT" --host "127.0.0.1:$PORT" >"$WORK/cli.out" || fail "cli suppress failed"
wait_pixel idle_2_refreshed 98 187 "$GO" || fail "the sleeping window did not pick up the change"
! grep -q "GLFW" "$WORK/err" || fail "GLFW errors: $(cat "$WORK/err")"
echo "ok"
