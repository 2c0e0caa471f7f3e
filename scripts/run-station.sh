#!/usr/bin/env bash
# Starts the station on Fila.zid in the working directory; the first argument
# is the build directory, the rest go to the station. Without a display the
# window runs on Qt's offscreen platform, still listening and serving.
set -euo pipefail
build=${1:-build}
shift || true
bin="$build/bin"
if [ ! -e Fila.zid ] && [ -x "$bin/zid" ] && "$bin/zid" help 2>/dev/null | grep -q create-queue; then
  "$bin/zid" create-queue Fila.zid
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
  echo "run: no display; the station runs offscreen (Ctrl+C closes it)"
fi
if [ ! -x "$bin/vostrelinha" ]; then
  echo "run: the station has not been built yet" >&2
  exit 1
fi
# The station runs as a child, so that the port it listens on can be said
# once it listens (read from the kernel's socket table: param.ini's value
# or the default, as the station read it). Ctrl+C or a TERM closes it as
# SIGTERM does.
"$bin/vostrelinha" "$@" &
station=$!
trap 'kill -TERM "$station" 2>/dev/null' INT TERM HUP
for _ in $(seq 200); do
  port=$(ss -Hltnp 2>/dev/null | awk -v pid="pid=$station," 'index($0, pid) { n = split($4, a, ":"); print a[n]; exit }')
  if [ -n "$port" ]; then
    echo "run: the station listens on port $port"
    break
  fi
  kill -0 "$station" 2>/dev/null || break
  sleep 0.1
done
while :; do
  if wait "$station"; then exit 0; fi
  status=$?
  kill -0 "$station" 2>/dev/null || exit "$status"
done
