#!/usr/bin/env bash
# Runs a ThreadSanitizer program (exit 66 when it reports a race). Where the
# kernel's address randomisation keeps the sanitizer from starting at all, the
# program runs again without randomisation, and is skipped (77) when it still
# cannot start.
prog="$1"
out=$("$prog" 2>&1); rc=$?
if grep -q "unexpected memory mapping" <<<"$out"; then
  out=$(setarch "$(uname -m)" -R "$prog" 2>&1); rc=$?
fi
printf '%s\n' "$out"
if grep -q "unexpected memory mapping" <<<"$out"; then
  echo "skipped: ThreadSanitizer cannot start under this kernel's address randomisation"
  exit 77
fi
exit $rc
