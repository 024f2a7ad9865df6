#!/usr/bin/env bash
# Start-up time of build/quillvane until its panel window is shown, under a
# private Xvfb, over several runs.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
display=:$((200 + RANDOM % 100))
Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
sleep 1
for i in $(seq "$runs"); do
  home=$(mktemp -d)
  start=$(date +%s%N)
  DISPLAY=$display HOME=$home NO_AT_BRIDGE=1 build/quillvane >/dev/null 2>&1 &
  pid=$!
  until DISPLAY=$display xdotool search --onlyvisible --name '^quillvane$' >/dev/null 2>&1; do sleep 0.005; done
  end=$(date +%s%N)
  echo "run $i: $(((end - start) / 1000000)) ms to the first shown window"
  kill "$pid"; wait "$pid" 2>/dev/null || true
  rm -rf "$home"
done
