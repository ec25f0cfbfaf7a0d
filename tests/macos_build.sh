#!/usr/bin/env bash
# Every translation unit of the launcher compiles for macOS on Apple silicon
# and on Intel, and orvane-cli and the launcher link for both, with Zig as the
# cross-compiler. Only Debian's platform-independent headers (nlohmann/json,
# curl, Dear ImGui, GLFW) are copied into a private include folder; no other
# Linux header is visible, so a Linux-only call in shared code fails here.
# Skips (status 77) only when the npm registry cannot be reached.
set -uo pipefail
SRC="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(mkdir -p "${1:-$SRC/build}" && cd "${1:-$SRC/build}" && pwd)"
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
# libarchive and libsodium (Homebrew's on a Mac), for code that uses them
for f in /usr/include/archive.h /usr/include/archive_entry.h /usr/include/sodium.h /usr/include/sodium; do
  [ -e "$f" ] && cp -r "$f" "$INC/"
done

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
  if ! "$ZIG" c++ -target "$1" -std=c++17 -Wall -Wextra -I"$SRC" -I"$INC" -I"$INC/imgui" \
         -I"$INC/imgui/backends" -c "$2" -o "$obj" >"$obj.log" 2>&1; then
    echo "== $1 $2"; cat "$obj.log"; return 1
  fi
  [ -s "$obj.log" ] && { echo "== $1 $2 (warnings)"; cat "$obj.log"; }
  return 0
}
export -f compile_one
export ZIG OUT SRC INC

failed=0
start=$SECONDS
for t in "${TARGETS[@]}"; do rm -rf "${OUT:?}/$t"; done
for t in "${TARGETS[@]}"; do
  for s in "${SOURCES[@]}"; do printf '%s\0%s\0' "$t" "$s"; done
done | xargs -0 -n 2 -P 2 bash -c 'compile_one "$0" "$1"' || failed=1
echo "compiled in $((SECONDS - start)) s"
[ "$failed" = 0 ] || { echo "FAIL: some translation units do not compile for macOS"; exit 1; }

# ---- stand-ins for the libraries the Mac build links but Zig cannot build
# here: every exported name of Debian's libcurl, GLFW and Dear ImGui (with its
# GLFW and OpenGL 3 backends), and of libarchive and libsodium where installed,
# defined by an empty function or a zeroed array, as a macOS dynamic library. A call outside their API, or a direct OpenGL call
# (macOS's OpenGL is not linked: Dear ImGui's loader finds it at run time),
# is an undefined symbol.
LIBDIR="$(pkg-config --variable=libdir libcurl)"
exported() {  # library -> "kind name" lines
  case "$1" in
    *.a) nm -g --defined-only "$1" ;;
    *)   nm -D --defined-only "$1" ;;
  esac | awk 'NF == 3 && $2 ~ /^[TBDR]$/ { sub(/@.*/, "", $3); print ($2 == "T" ? "T" : "D"), $3 }' | sort -u
}
stub_source() {  # "kind name" lines -> C source (Mach-O names carry a leading "_")
  awk '{ if ($1 == "T") printf "void f%d(void) __asm__(\"_%s\"); void f%d(void) {}\n", NR, $2, NR;
         else printf "char d%d[256] __asm__(\"_%s\") = {0};\n", NR, $2 }'
}
STUBS=(curl glfw imgui)
for lib in archive sodium; do [ -f "$LIBDIR/lib$lib.so" ] && STUBS+=("$lib"); done
for lib in "${STUBS[@]}"; do
  file="$LIBDIR/lib$lib.so"; [ "$lib" = imgui ] && file="$LIBDIR/libimgui.a"
  exported "$file" | stub_source >"$OUT/${lib}_stub.c"
  [ -s "$OUT/${lib}_stub.c" ] || { echo "FAIL: no symbols read from $file"; exit 1; }
done
LIBS=(); for lib in "${STUBS[@]}"; do [ "$lib" = glfw ] || [ "$lib" = imgui ] || LIBS+=("-l$lib"); done

# ---- link as CMake does: the core library (every unit but the window's main
# and drawing, and the command line's main), then orvane-cli and the launcher
for t in "${TARGETS[@]}"; do
  mkdir -p "$OUT/$t/lib"
  for lib in "${STUBS[@]}"; do
    "$ZIG" cc -target "$t" -shared -o "$OUT/$t/lib/lib$lib.dylib" \
      -Wl,-install_name,"@rpath/lib$lib.dylib" "$OUT/${lib}_stub.c" \
      || { echo "FAIL: stub lib$lib for $t"; exit 1; }
  done
  core=()
  for s in "${SOURCES[@]}"; do
    case "$s" in app/main.cpp|app/draw.cpp|app/cli.cpp) ;; *) core+=("$OUT/$t/obj/${s%.cpp}.o") ;; esac
  done
  rm -f "$OUT/$t/liborvcore.a"
  "$ZIG" ar rcs "$OUT/$t/liborvcore.a" "${core[@]}" || { echo "FAIL: archive for $t"; exit 1; }
  if ! "$ZIG" c++ -target "$t" -o "$OUT/$t/orvane-cli" "$OUT/$t/obj/app/cli.o" "$OUT/$t/liborvcore.a" \
         -L"$OUT/$t/lib" "${LIBS[@]}"; then
    echo "FAIL: orvane-cli does not link for $t"; exit 1
  fi
  if ! "$ZIG" c++ -target "$t" -o "$OUT/$t/Orvane Launcher" "$OUT/$t/obj/app/main.o" \
         "$OUT/$t/obj/app/draw.o" "$OUT/$t/liborvcore.a" -L"$OUT/$t/lib" -limgui -lglfw "${LIBS[@]}"; then
    echo "FAIL: the launcher does not link for $t"; exit 1
  fi
  file "$OUT/$t/orvane-cli" "$OUT/$t/Orvane Launcher" 2>/dev/null || ls -l "$OUT/$t"
done
echo "macOS build check passed in $((SECONDS - start)) s"
