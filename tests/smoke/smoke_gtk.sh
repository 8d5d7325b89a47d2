#!/usr/bin/env bash
# Smoke test of the desktop host: PROGRAM [ARTIFACT_DIR] [probe]
# Runs the program under Xvfb with a session bus, waits for the splash window
# (460x300, shown) while "main" (1280x800) stays hidden, keeps a screenshot,
# hands a second start to it (which must end with 0 at once), waits for the
# main window, then ends the first instance.
set -u

program=${1:?usage: smoke_gtk.sh PROGRAM [ARTIFACT_DIR] [probe]}
artifacts=${2:-$PWD/artifacts/smoke}
# "probe": the program is the test stand-in, which also reports what its
# pages saw of the command bridge.
probe=${3:-}

. "$(dirname "$0")/smoke_lib.sh"
smoke_enter "$0" "$program" "$artifacts" "$probe"
[ "$probe" = probe ] && export CORVANE_SMOKE_PROBE=1

"$program" >"$log" 2>&1 &
pid=$!

wait_for 60 splash_up_main_hidden || fail "the splash window did not show with the main window hidden within 60 s"
echo "smoke: splash shown, main hidden"
# The program may hand over to the main window at any time now; a splash that
# has gone by then has been seen already.
# Stop waiting as soon as the splash has painted or has gone.
splash_painted_or_gone() { [ -z "$(window_info splash)" ] || splash_painted; }
wait_for 30 splash_painted_or_gone
if splash_painted; then
  x import -window root "$artifacts/splash.png" || fail "no screenshot"
  echo "smoke: splash painted; screenshot $artifacts/splash.png"
elif [ -z "$(window_info splash)" ]; then
  echo "smoke: the splash closed before it could be photographed"
else
  x import -window root "$artifacts/splash.png"
  fail "the splash page did not paint within 30 s (screenshot $artifacts/splash.png)"
fi
grep -q "loaded splash .* corvane://localhost/splash.html" "$log" ||
  wait_for 30 grep -q "loaded splash .* corvane://localhost/splash.html" "$log" ||
  fail "the splash page was not loaded from the program's own scheme"

# A second start hands its arguments over and ends with 0 at once.
start=$(date +%s)
timeout 20 "$program" --smoke-second-start extra >"$tmp/second.log" 2>&1
rc=$?
[ "$rc" = 0 ] || { cat "$tmp/second.log"; fail "the second start ended with $rc, not 0"; }
[ $(( $(date +%s) - start )) -le 10 ] || fail "the second start took more than 10 s"
echo "smoke: second start handed over"

wait_for 60 main_up || fail "the main window did not show within 60 s"
echo "smoke: main window shown"
wait_for 30 grep -q "loaded main .* corvane://localhost/index.html" "$log" ||
  fail "the main page was not loaded from the program's own scheme"
# The page on screen comes first: the hidden main page loads after the splash's.
first=$(grep -o "corvane-bench loaded [a-z]* .* corvane://localhost/[a-z]*.html" "$log" | head -n 1)
case "$first" in
  *splash.html) ;;
  *) fail "the main page loaded before the splash page ($first)" ;;
esac
# Give the page its first paint before the picture; the condition is the
# main window's own pixels, as for the splash.
wait_for 30 painted main || echo "smoke: note: the main page shows no content yet"
x import -window root "$artifacts/main.png" && echo "smoke: screenshot $artifacts/main.png"

if [ "$probe" = probe ]; then
  # One report line per probe: "what" and the parts its value must hold
  # (the page decides the order of the keys).
  has_report() {
    local what=$1 line; shift
    line=$(grep -F "bridge report: " "$log" | grep -F "\"what\":\"$what\"") || return 1
    for part in "$@"; do grep -qF -- "$part" <<<"$line" || return 1; done
  }
  expect_report() {
    wait_for 30 has_report "$@" || fail "the bridge probe did not report $1 with: ${*:2}"
  }
  # An own page of "main" reaches the program, with the label the host knows.
  expect_report allowed '"window":"main"' '"args":{"x":[1,"two"]}'
  # Events reach the page.
  expect_report event '{"n":1}'
  # Refusals: a command "main" is not granted, a wrong invoke key, any
  # command from the splash page. The splash's status line, sent while its
  # page was loading, shows once it has loaded.
  expect_report set_title '"error":"Command plugin:window|set_title not allowed by ACL"'
  expect_report wrong_key '"error":"Command platform not allowed by ACL"'
  expect_report splash '"error":"Command platform not allowed by ACL"' '"status":"Checking for updates…"'
  grep -q "second start: .* --smoke-second-start extra" "$log" || fail "the second start's arguments did not arrive"
  echo "smoke: command bridge checked"
fi

kill -0 "$pid" 2>/dev/null || fail "the first instance ended after the second start"
kill "$pid"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "the first instance did not end on SIGTERM within 10 s"
pid=
# The main window was on screen, so its state was saved on the way out.
state=$(ls "$tmp"/config/*/.window-state.json 2>/dev/null | head -n 1)
[ -n "$state" ] || fail "no window state was saved at exit"
grep -q '"main"' "$state" || fail "the saved window state has no entry for main: $(cat "$state")"
grep -q '"splash"' "$state" && fail "the splash window's state was saved"
cp "$state" "$artifacts/window-state.json"
echo "smoke: window state saved"
echo "smoke: PASS"
