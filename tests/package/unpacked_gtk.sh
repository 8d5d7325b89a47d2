#!/usr/bin/env bash
# The unpacked package's program on the desktop host, under Xvfb:
# PROGRAM ARTIFACT_DIR IDENTIFIER
# PROGRAM is usr/bin/corvane-servers in an unpacked package. Started as an
# installed copy (its data folder first in XDG_DATA_DIRS), its window must
# carry the installed icon and the WM class that the desktop entry names,
# and the autostart entry it writes (autostart is on by default) must start
# PROGRAM and pass desktop-file-validate.
set -u

usage="usage: unpacked_gtk.sh PROGRAM ARTIFACT_DIR IDENTIFIER"
program=${1:?$usage}
artifacts=${2:?$usage}
identifier=${3:?$usage}

. "$(dirname "$0")/../smoke/smoke_lib.sh"
smoke_enter "$0" "$program" "$artifacts" "$identifier"
share=$(cd "$(dirname "$program")/../share" && pwd) || fail "no share folder beside $program"
entry=$share/applications/$identifier.desktop
[ -f "$entry" ] || fail "no desktop entry at $entry"
unset CORVANE_NO_AUTOSTART
export XDG_DATA_DIRS=$share:/usr/share

"$program" >"$log" 2>&1 &
pid=$!
splash_shown() { local s; s=$(window_info splash); [ -n "$s" ] && set -- $s && [ "$2" = IsViewable ]; }
wait_for 60 splash_shown || fail "the unpacked program showed no splash window within 60 s"
set -- $(window_info splash)
window=$1

# WM_CLASS(STRING) = "instance", "class": desktops match either against the
# entry's StartupWMClass, Wayland's app id is the instance.
wm_class=$(x xprop -id "$window" WM_CLASS)
instance=$(sed -n 's/^WM_CLASS(STRING) = "\([^"]*\)", "[^"]*"$/\1/p' <<<"$wm_class")
wanted=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$wanted" ] && [ "$instance" = "$wanted" ] || fail "the window's $wm_class does not match StartupWMClass=$wanted"
# The built-in icon has 128 px only: a 32 px one comes from the unpacked icons.
x xprop -id "$window" _NET_WM_ICON | grep -aq 'Icon (32 x 32)' || fail "the window does not carry the installed icon"
x import -window root "$artifacts/splash.png" 2>/dev/null
echo "package: the window's WM_CLASS matches the entry and it carries the installed icon"

autostart=$XDG_CONFIG_HOME/autostart/$identifier.desktop
wait_for 30 test -f "$autostart" || fail "no autostart entry at $autostart"
grep -qxF "Exec=\"$program\" --autostart" "$autostart" || fail "the autostart entry does not start $program: $(cat "$autostart")"
# Desktops skip the entry once the program is uninstalled.
grep -qxF "TryExec=$program" "$autostart" || fail "the autostart entry does not try $program: $(cat "$autostart")"
report=$(desktop-file-validate "$autostart" 2>&1) && [ -z "$report" ] || fail "the autostart entry: $report"
echo "package: the autostart entry starts the unpacked program"
