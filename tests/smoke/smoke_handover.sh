#!/usr/bin/env bash
# Smoke test of a second start during the first one's start-up:
# PROGRAM ARTIFACT_DIR IDENTIFIER
# Starts the program hidden (--autostart; startMinimized is on by default),
# hands it a second start as soon as its single-instance socket exists, and
# waits for the main window, which the second start must bring up.
set -u

usage="usage: smoke_handover.sh PROGRAM ARTIFACT_DIR IDENTIFIER"
program=${1:?$usage}
artifacts=${2:?$usage}
identifier=${3:?$usage}

. "$(dirname "$0")/smoke_lib.sh"
smoke_enter "$0" "$program" "$artifacts" "$identifier"

socket=$XDG_RUNTIME_DIR/$identifier/socket
# The tray icon's folder goes here, to be looked for at the end.
export TMPDIR=$tmp/tmpdir
mkdir -p "$TMPDIR"
"$program" --autostart >"$log" 2>&1 &
pid=$!
for _ in $(seq 2000); do
  [ -S "$socket" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended early"
  sleep 0.01
done
[ -S "$socket" ] || fail "no single-instance socket at $socket within 20 s"
# Held still, the first start is sure to be in its start-up when the second
# start reaches it.
kill -STOP "$pid"
timeout 20 "$program" >"$tmp/second.log" 2>&1 &
second=$!
sleep 0.5
kill -CONT "$pid"
wait "$second"
rc=$?
[ "$rc" = 0 ] || { cat "$tmp/second.log"; fail "the second start ended with $rc, not 0"; }
echo "smoke: second start handed over during start-up"

wait_for 60 main_up || fail "the main window did not show within 60 s of the second start"
echo "smoke: main window shown"
x import -window root "$artifacts/main.png" && echo "smoke: screenshot $artifacts/main.png"

# A closed terminal's hang-up ends the program as SIGTERM does: status 0,
# its tray icon's folder removed.
ls -d "$TMPDIR"/corvane-icon-* >/dev/null 2>&1 || fail "no tray icon folder in $TMPDIR"
kill -HUP "$pid"
wait "$pid"
rc=$?
pid=
[ "$rc" = 0 ] || fail "the program ended with $rc on SIGHUP, not 0"
left=$(ls -d "$TMPDIR"/corvane-icon-* 2>/dev/null)
[ -z "$left" ] || fail "SIGHUP left the tray icon folder behind: $left"
echo "smoke: ended cleanly on SIGHUP"
echo "smoke: PASS"
