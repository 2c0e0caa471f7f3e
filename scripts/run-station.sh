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
exec "$bin/vostrelinha" "$@"
