# Shared by the desktop smoke tests; sourced with $program and $artifacts set.
# smoke_enter SCRIPT ARGS...: outside Xvfb, checks the tools and runs SCRIPT
# again under Xvfb with a session bus; inside, sets up the temporary folders
# and the environment (smoke_setup). The helpers below then serve the test.

smoke_enter() {
  if [ -z "${CORVANE_SMOKE_INNER:-}" ]; then
    for tool in Xvfb xauth mcookie xdpyinfo dbus-run-session xdotool xwininfo xprop import timeout; do
      command -v "$tool" >/dev/null || { echo "smoke: FAIL: $tool is not installed (scripts/setup installs it)"; exit 1; }
    done
    [ -x "$program" ] || { echo "smoke: FAIL: $program is not an executable"; exit 1; }
    smoke_display
    # The whole run is bounded: a hang fails instead of blocking the suite.
    CORVANE_SMOKE_INNER=1 timeout -k 10 200 dbus-run-session -- "$@"
    exit $?
  fi
  smoke_setup
}

# Starts an Xvfb of this test's own and points DISPLAY and XAUTHORITY at it;
# it ends when the test does. The server picks its display number itself
# (-displayfd): tests started side by side never share one, as they could
# when each looked for a free number before starting its server. It never
# resets (-noreset): a server that resets when its last client leaves
# refuses the clients that connect meanwhile, and the checks below come and
# go while the program connects.
smoke_display() {
  local cookie number
  xdir=$(mktemp -d)
  xserver=
  trap smoke_display_end EXIT
  cookie=$(mcookie)
  : >"$xdir/server"
  : >"$xdir/client"
  # The server takes every cookie in its file whatever display it names.
  xauth -q -f "$xdir/server" add :0 MIT-MAGIC-COOKIE-1 "$cookie" ||
    { echo "smoke: FAIL: xauth could not write $xdir/server"; exit 1; }
  mkfifo "$xdir/display"
  Xvfb -displayfd 3 -auth "$xdir/server" -screen 0 1920x1080x24 -nolisten tcp -noreset \
    3>"$xdir/display" >"$xdir/xvfb.log" 2>&1 &
  xserver=$!
  # The number arrives once the server accepts clients; nothing means it ended.
  read -r -t 30 number <"$xdir/display" || number=
  if [ -z "$number" ]; then
    echo "smoke: FAIL: Xvfb did not start"
    cat "$xdir/xvfb.log"
    exit 1
  fi
  xauth -q -f "$xdir/client" add ":$number" MIT-MAGIC-COOKIE-1 "$cookie" ||
    { echo "smoke: FAIL: xauth could not write $xdir/client"; exit 1; }
  export DISPLAY=":$number" XAUTHORITY="$xdir/client" CORVANE_SMOKE_XLOG="$xdir/xvfb.log"
}

smoke_display_end() {
  if [ -n "$xserver" ]; then
    kill "$xserver" 2>/dev/null
    wait "$xserver" 2>/dev/null
  fi
  rm -rf "$xdir"
}

cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  fi
  cp "$log" "$artifacts/program.log" 2>/dev/null
  rm -rf "$tmp"
}

fail() {
  echo "smoke: FAIL: $*"
  echo "---- program output ----"
  tail -n 40 "$log" 2>/dev/null
  if [ -n "${CORVANE_SMOKE_XLOG:-}" ]; then
    echo "---- the X server at $DISPLAY ----"
    if x xdpyinfo >/dev/null 2>&1; then echo "it answers"; else echo "it does not answer"; fi
    tail -n 20 "$CORVANE_SMOKE_XLOG"
  fi
  exit 1
}

# The temporary folders and the environment; $pid (the program under test)
# ends at exit.
smoke_setup() {
  mkdir -p "$artifacts"
  tmp=$(mktemp -d)
  log=$tmp/program.log
  pid=
  trap cleanup EXIT
  # Everything the program writes stays in the temporary folder.
  mkdir -p "$tmp/data" "$tmp/run" "$tmp/config" "$tmp/share" "$tmp/cache"
  chmod 700 "$tmp/run"
  export CORVANE_DATA_DIR=$tmp/data CORVANE_NO_UPDATE=1 CORVANE_NO_AUTOSTART=1 CORVANE_BENCH_STARTUP=1
  export XDG_RUNTIME_DIR=$tmp/run XDG_CONFIG_HOME=$tmp/config XDG_DATA_HOME=$tmp/share XDG_CACHE_HOME=$tmp/cache
  export CORVANE_API=http://127.0.0.1:9 CORVANE_DISCORD_IPC=$tmp/run/no-discord
  # Every outside address on a closed loopback port: the page's start-up calls
  # fail at once instead of waiting for name lookups that cannot succeed here.
  export CORVANE_MANIFEST_URL=http://127.0.0.1:9/version_manifest_v2.json
  export CORVANE_CLIENT_MANIFEST=http://127.0.0.1:9/manifest.json
}

# X clients can block for good on a window that is being destroyed (import
# does, on the splash as it closes), so each call is bounded.
x() { timeout -k 1 5 "$@"; }

# The window with that role: "id mapstate width height", or nothing.
window_info() {
  local role=$1 id
  for id in $(x xdotool search --name '^Corvane Ravizav$' 2>/dev/null); do
    if x xprop -id "$id" WM_WINDOW_ROLE 2>/dev/null | grep -q "\"$role\""; then
      x xwininfo -id "$id" 2>/dev/null | awk -v id="$id" '
        /Map State:/ {m=$3} /^ *Width:/ {w=$2} /^ *Height:/ {h=$2}
        END {print id, m, w, h}'
      return
    fi
  done
}

# Polls "$@" every 0.1 s for up to $1 seconds of wall-clock time (a slow
# check must not stretch the wait).
wait_for() {
  local end=$((SECONDS + $1)); shift
  while [ "$SECONDS" -lt "$end" ]; do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || fail "the program ended early (exit status $(wait "$pid"; echo $?))"
    sleep 0.1
  done
  return 1
}

splash_up_main_hidden() {
  local s m
  s=$(window_info splash); m=$(window_info main)
  [ -n "$s" ] || return 1
  set -- $s; [ "$2" = IsViewable ] || return 1
  [ "$3 $4" = "460 300" ] || fail "the splash window is $3x$4, not 460x300"
  # A hidden window may have no native window yet; if it has, it is unmapped.
  [ -z "$m" ] && return 0
  set -- $m; [ "$2" != IsViewable ] || return 1
  return 0
}

main_up() {
  local m
  m=$(window_info main)
  [ -n "$m" ] || return 1
  set -- $m; [ "$2" = IsViewable ] || return 1
  [ "$3 $4" = "1280 800" ] || fail "the main window is $3x$4, not 1280x800"
}

# A window's page has painted once the window shows more than the background.
painted() {
  local w colours
  w=$(window_info "$1"); [ -n "$w" ] || return 1
  set -- $w
  x import -window "$1" "$tmp/window.png" 2>/dev/null || return 1
  colours=$(x convert "$tmp/window.png" -format %k info: 2>/dev/null)
  [ "${colours:-0}" -gt 20 ]
}
splash_painted() { painted splash; }
