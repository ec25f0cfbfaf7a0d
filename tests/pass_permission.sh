#!/usr/bin/env bash
# A pass the system refuses (EPERM on opening an apt.dat, injected with strace
# into orvane-cli): the "!! " line keeps its wording and is followed, once, by
# the line saying what to do.
set -euo pipefail
BUILD="${1:?build folder}"
SRC="$(cd "$(dirname "$0")/.." && pwd)"
command -v strace >/dev/null || { echo "SKIP: strace is not installed"; exit 0; }
strace -qq -o /dev/null true 2>/dev/null || { echo "SKIP: strace may not trace here (ptrace refused)"; exit 0; }
WORK="$(mktemp -d /tmp/orvl-perm-XXXXXX)"
SERVER=""
cleanup() { [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null; wait 2>/dev/null || true; rm -rf "$WORK"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$WORK/home" TMPDIR="$WORK/tmp"
mkdir -p "$HOME" "$TMPDIR"
"$SRC/tools/make_demo.sh" "$BUILD" "$WORK"
ROOT="$WORK/X-Plane 12"
GLOBAL="$ROOT/Global Scenery/Global Airports/Earth nav data/apt.dat"
"$BUILD/orvane-devserver" "$WORK/server" >"$WORK/server.out" 2>/dev/null &
SERVER=$!
for _ in $(seq 50); do [ -s "$WORK/server.out" ] && break; sleep 0.1; done
PORT=$(head -n 1 "$WORK/server.out")
[ -n "$PORT" ] || fail "no dev server"

strace -f -qq -o /dev/null -P "$GLOBAL" -e trace=openat -e inject=openat:error=EPERM \
  "$BUILD/orvane-cli" suppress --root "$ROOT" --host "127.0.0.1:$PORT" >"$WORK/out" 2>&1 && fail "the pass succeeded"
cat "$WORK/out"
hint="The system refused Orvane Launcher access to the X-Plane folder: check the folder's owner and permissions (ls -ld), so that your user may read and write it."
refusal=$(grep -n "^!! $GLOBAL: .*(Operation not permitted)$" "$WORK/out" | head -n 1 | cut -d: -f1)
[ -n "$refusal" ] || fail "no refusal line naming the file and the system's reason"
[ "$(sed -n "$((refusal + 1))p" "$WORK/out")" = "$hint" ] || fail "the refusal is not followed by the hint"
[ "$(grep -cxF "$hint" "$WORK/out")" = 1 ] || fail "the hint is not said exactly once"
# The refused file is untouched and the pack cut before it was put back.
[ ! -e "$GLOBAL.orvane-orig" ] || fail "a backup was left beside the refused file"
[ ! -e "$ROOT/Custom Scenery/Demo Sceneries XDMB/Earth nav data/apt.dat.orvane-orig" ] || fail "the pack was not put back"
echo "ok"
