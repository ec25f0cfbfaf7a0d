#!/usr/bin/env bash
# Prints the include graph between the source folders and checks that it reads
# one way: aptdat -> host, net -> maps -> scenery -> update -> app.
# A folder may include only itself and folders of a lower rank; exits 1 on any
# include that points up or sideways.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A rank=([aptdat]=0 [host]=1 [net]=1 [maps]=2 [scenery]=3 [update]=4 [app]=5)
bad=0
for from in aptdat host net maps scenery update app; do
  edges=$(grep -Ho '^#include "[a-z_]*/' "$from"/*.h "$from"/*.cpp 2>/dev/null |
          sed -E 's|^([^:]*):#include "([a-z_]*)/|\1 \2|' || true)
  printf '%-8s ->' "$from"
  printf ' %s' $(echo "$edges" | awk 'NF {print $2}' | sort -u | grep -vx "$from" || true)
  echo
  while read -r file to; do
    [ -z "${file:-}" ] && continue
    [ "$to" = "$from" ] && continue
    if [ -z "${rank[$to]+x}" ] || [ "${rank[$to]}" -ge "${rank[$from]}" ]; then
      echo "  wrong way: $file includes $to/" >&2
      bad=1
    fi
  done <<< "$edges"
done
exit $bad
