#!/usr/bin/env bash
# The source folders include one another one way only (tools/layers.sh prints
# the graph and fails on an include that points up or sideways).
exec bash "$(dirname "$0")/../tools/layers.sh"
