#!/usr/bin/env bash
# Smoke test of a start whose HOME is a relative path: PROGRAM ARTIFACT_DIR
# The desktop host with autostart on, no XDG configuration or cache folder and
# HOME=home, started in a folder of its own; it shows its main window and ends.
# Nothing may be written relative to that folder: no autostart entry, no
# window state, no update cache.
set -u

usage="usage: smoke_home.sh PROGRAM ARTIFACT_DIR"
program=${1:?$usage}
artifacts=${2:?$usage}

. "$(dirname "$0")/smoke_lib.sh"
smoke_enter "$0" "$program" "$artifacts"

unset XDG_CONFIG_HOME XDG_CACHE_HOME CORVANE_NO_AUTOSTART
printf '{"autostart": true}' >"$CORVANE_DATA_DIR/settings.json"
start=$tmp/start
mkdir -p "$start"
(cd "$start" && HOME=home exec "$program") >"$log" 2>&1 &
pid=$!

wait_for 60 main_up || fail "the main window did not show within 60 s"
echo "smoke: main window shown"
# Its end saves the windows' state where there is a folder for it.
kill -TERM "$pid"
wait "$pid"
rc=$?
pid=
[ "$rc" = 0 ] || fail "the program ended with $rc on SIGTERM, not 0"
left=$(cd "$start" && find . -mindepth 1)
[ -z "$left" ] || fail "written relative to the start folder: $left"
echo "smoke: nothing written relative to the start folder"
echo "smoke: PASS"
