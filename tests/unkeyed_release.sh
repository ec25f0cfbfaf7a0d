#!/usr/bin/env bash
# A Release build without the publisher's key is refused at configure time,
# unless it is made unsigned on purpose; a keyed one configures quietly.
set -uo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
key="$(cat "$src/tools/test-key/publisher-test.public")"
fail() { echo "FAIL: $*"; exit 1; }

configure() {  # name, extra arguments...
  local name="$1"; shift
  cmake -S "$src" -B "$work/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$@" \
    >"$work/$name.log" 2>&1
}

configure unkeyed && fail "a Release build without a key configured"
grep -q -- "-DORVL_PUBLISHER_KEY=<64 hex digits>" "$work/unkeyed.log" ||
  fail "the refusal does not say how to give the key: $(cat "$work/unkeyed.log")"

configure unsigned -DORVL_UNSIGNED_BUILD=ON || fail "an unsigned Release on purpose was refused: $(cat "$work/unsigned.log")"
grep -q "unsigned build" "$work/unsigned.log" || fail "an unsigned Release configured without a warning"

configure keyed "-DORVL_PUBLISHER_KEY=$key" || fail "a keyed Release was refused: $(cat "$work/keyed.log")"
grep -q "unsigned build" "$work/keyed.log" && fail "a keyed Release was called unsigned"
echo "unkeyed Release refused; unsigned on purpose and keyed configure"
