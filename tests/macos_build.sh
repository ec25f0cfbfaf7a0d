#!/usr/bin/env bash
# Every translation unit of the launcher compiles for macOS on Apple silicon
# and on Intel, and orvane-cli links for both, with Zig as the cross-compiler.
# Only Debian's platform-independent headers (nlohmann/json, curl, Dear ImGui,
# GLFW) are copied into a private include folder; no other Linux header is
# visible, so a Linux-only call in shared code fails here. macOS ships libcurl;
# a stub library with the same symbols as Debian's stands in for it at link
# time. Skips (status 77) only when the npm registry cannot be reached.
set -uo pipefail
SRC="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-$SRC/build}"
OUT="$BUILD/macos-check"
TARGETS=(aarch64-macos x86_64-macos)

ZIG="$("$SRC/tools/get_zig.sh")"
rc=$?
if [ "$rc" = 77 ]; then echo "SKIP: no Zig cross-compiler, the npm registry cannot be reached"; exit 77; fi
[ "$rc" = 0 ] || { echo "FAIL: the Zig cross-compiler could not be installed"; exit 1; }

# ---- the private include folder
INC="$OUT/include"
rm -rf "$INC" && mkdir -p "$INC"
CURL_INC="$(dirname "$(find /usr/include -path '*/curl/curl.h' -print -quit)")"
for dir in /usr/include/nlohmann /usr/include/imgui /usr/include/GLFW "$CURL_INC"; do
  [ -d "$dir" ] || { echo "FAIL: $dir is missing (./setup.sh installs it)"; exit 1; }
  cp -r "$dir" "$INC/"
done
FLAGS=(-std=c++17 -Wall -Wextra -I"$SRC" -I"$INC" -I"$INC/imgui" -I"$INC/imgui/backends")

# ---- the translation units: every .cpp of the program's folders, with the
# macOS platform file in place of every other platform's
cd "$SRC"
mapfile -t SOURCES < <(ls -1 */*.cpp | grep -Ev '^(tests|tools|bench|build[^/]*)/' \
                         | grep -Ev '^host/platform_' ; echo host/platform_mac.cpp)
[ -f host/platform_mac.cpp ] || { echo "FAIL: host/platform_mac.cpp is missing"; exit 1; }
echo "${#SOURCES[@]} translation units, targets: ${TARGETS[*]}"

compile_one() {  # target source
  local obj="$OUT/$1/obj/${2%.cpp}.o"
  mkdir -p "$(dirname "$obj")"
  if ! "$ZIG" c++ -target "$1" "${FLAGS[@]}" -c "$2" -o "$obj" >"$obj.log" 2>&1; then
    echo "== $1 $2"; cat "$obj.log"; return 1
  fi
  [ -s "$obj.log" ] && { echo "== $1 $2 (warnings)"; cat "$obj.log"; }
  return 0
}
export -f compile_one
export ZIG OUT
export FLAGS_STR="${FLAGS[*]}"

failed=0
start=$SECONDS
for t in "${TARGETS[@]}"; do
  rm -rf "${OUT:?}/$t"
  printf '%s\n' "${SOURCES[@]}" | sed "s|^|$t |" \
    | xargs -P 2 -L 1 bash -c 'FLAGS=($FLAGS_STR); compile_one "$0" "$1"' || failed=1
done
echo "compiled in $((SECONDS - start)) s"
[ "$failed" = 0 ] || { echo "FAIL: some translation units do not compile for macOS"; exit 1; }

# ---- stub libcurl: Debian's exported function names as empty functions
CURL_SO="$(pkg-config --variable=libdir libcurl)/libcurl.so"
nm -D --defined-only "$CURL_SO" | awk '$2 == "T" { sub(/@.*/, "", $3); print "void " $3 "(void) {}" }' \
  | sort -u >"$OUT/curl_stub.c"
[ -s "$OUT/curl_stub.c" ] || { echo "FAIL: no symbols read from $CURL_SO"; exit 1; }

# ---- link orvane-cli as CMake does: the core library (every unit but the
# window's main and drawing, and the command line's main) and app/cli.cpp
for t in "${TARGETS[@]}"; do
  mkdir -p "$OUT/$t/lib"
  "$ZIG" cc -target "$t" -shared -o "$OUT/$t/lib/libcurl.4.dylib" \
    -Wl,-install_name,/usr/lib/libcurl.4.dylib "$OUT/curl_stub.c" || { echo "FAIL: stub libcurl for $t"; exit 1; }
  ln -sf libcurl.4.dylib "$OUT/$t/lib/libcurl.dylib"
  core=()
  for s in "${SOURCES[@]}"; do
    case "$s" in app/main.cpp|app/draw.cpp|app/cli.cpp) ;; *) core+=("$OUT/$t/obj/${s%.cpp}.o") ;; esac
  done
  rm -f "$OUT/$t/liborvcore.a"
  "$ZIG" ar rcs "$OUT/$t/liborvcore.a" "${core[@]}" || { echo "FAIL: archive for $t"; exit 1; }
  if ! "$ZIG" c++ -target "$t" -o "$OUT/$t/orvane-cli" "$OUT/$t/obj/app/cli.o" "$OUT/$t/liborvcore.a" \
         -L"$OUT/$t/lib" -lcurl; then
    echo "FAIL: orvane-cli does not link for $t"; exit 1
  fi
  file "$OUT/$t/orvane-cli" 2>/dev/null || ls -l "$OUT/$t/orvane-cli"
done
echo "macOS build check passed in $((SECONDS - start)) s"
