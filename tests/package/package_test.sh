#!/usr/bin/env bash
# The Debian package and the per-user install:
# BUILD_DIR ARTIFACT_DIR IDENTIFIER VERSION
# Makes the package from the build's install rules (CPack, into a scratch
# folder) and checks its fields, its files, its desktop entry and lintian's
# verdict. Then it unpacks it (dpkg -x: nothing is installed into the machine)
# and starts the unpacked program: the browser host answers "platform", its
# update checks download nothing, and the desktop host passes
# unpacked_gtk.sh. Last, `cmake --install` to a fresh per-user prefix, whose
# copy does fetch its updates.
set -u

usage="usage: package_test.sh BUILD_DIR ARTIFACT_DIR IDENTIFIER VERSION"
build=${1:?$usage}
artifacts=${2:?$usage}
identifier=${3:?$usage}
version=${4:?$usage}
program=$build/corvane-servers

. "$(dirname "$0")/../smoke/smoke_lib.sh"
[ -x "$program" ] || { echo "package: FAIL: $program is not an executable"; exit 1; }
smoke_setup
for tool in cpack dpkg-deb desktop-file-validate lintian curl identify file; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
done
export HOME=$tmp/home CORVANE_MC_DIR=$tmp/minecraft CORVANE_PROFILES_DIR=$tmp/minecraft
mkdir -p "$HOME"

# The desktop entry's checks, for any installed copy: ENTRY EXEC.
check_entry() {
  local entry=$1 exec=$2 report
  [ -f "$entry" ] || fail "no desktop entry at $entry"
  report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $report"
  [ -z "$report" ] || fail "desktop-file-validate reports: $report"
  for line in "Type=Application" "Name=Corvane Ravizav" "Exec=$exec" "Icon=$identifier" \
              "StartupWMClass=corvane-servers" "Terminal=false"; do
    grep -qxF -- "$line" "$entry" || fail "the desktop entry has no line $line: $(cat "$entry")"
  done
  grep -qE '^Categories=(.*;)?Game;' "$entry" || fail "the desktop entry is not in the Game category"
  grep -qE '^Comment=.+' "$entry" || fail "the desktop entry has no Comment"
}

# The installed files below PREFIX, with their icon sizes checked.
check_icons() {
  local prefix=$1 size file
  for size in 32x32 128x128 256x256; do
    file=$prefix/share/icons/hicolor/$size/apps/$identifier.png
    [ "$(identify -format %wx%h "$file" 2>/dev/null)" = "$size" ] || fail "$file is not a $size image"
  done
}

# ---- the package
out=$tmp/out
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; fail "cpack failed"; }
debs=("$out"/*.deb)
[ "${#debs[@]}" = 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single .deb: ${debs[*]}"
deb=${debs[0]}
cp "$deb" "$artifacts/"
dpkg-deb -I "$deb" >"$artifacts/control.txt"

# Debian's order: the first "-" of the version becomes "~", which sorts a
# pre-release before its release.
deb_version=${version/-/\~}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "corvane-servers_${deb_version}_${arch}.deb" ] || fail "the package is named $(basename "$deb")"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = corvane-servers ] || fail "Package is $(field Package)"
[ "$(field Version)" = "$deb_version" ] || fail "Version is $(field Version), not $deb_version"
if [ "$deb_version" != "$version" ]; then
  dpkg --compare-versions "$deb_version" lt "${version%%-*}" || fail "$deb_version does not sort before ${version%%-*}"
fi
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is $(field Architecture)"
[[ "$(field Maintainer)" == "Corvane <"*">" ]] || fail "Maintainer is $(field Maintainer)"
for f in Section Priority Description Homepage Installed-Size; do
  [ -n "$(field "$f")" ] || fail "the package has no $f"
done
depends=$(field Depends)
# Computed from the binary's libraries, so versioned as their symbols ask.
grep -qE '(^|, )libwebkit2gtk-4\.1-0( \(>= [^)]+\))?(,|$)' <<<"$depends" || fail "Depends names no WebKitGTK library: $depends"
grep -qE '(^|, )libc6 \(>= [^)]+\)' <<<"$depends" || fail "Depends has no versioned libc6: $depends"
echo "package: $(basename "$deb"), Depends: $depends"

listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sort)
expected=$(sort <<EOF
./usr/bin/corvane-servers
./usr/share/applications/$identifier.desktop
./usr/share/doc/corvane-servers/changelog.gz
./usr/share/doc/corvane-servers/copyright
./usr/share/corvane-servers/system-package
./usr/share/icons/hicolor/32x32/apps/$identifier.png
./usr/share/icons/hicolor/128x128/apps/$identifier.png
./usr/share/icons/hicolor/256x256/apps/$identifier.png
EOF
)
[ "$files" = "$expected" ] || fail "the package's files differ from the install's:
$(diff <(echo "$expected") <(echo "$files"))"
awk '$2 != "root/root" {bad=1} END {exit bad}' <<<"$listing" || fail "files not owned by root: $listing"
echo "package: files checked"

lint=$(lintian --fail-on error "$deb" 2>&1)
lint_rc=$?
printf '%s\n' "$lint" >"$artifacts/lintian.txt"
grep -q '^E: ' <<<"$lint" && fail "lintian reports errors: $lint"
[ "$lint_rc" = 0 ] || fail "lintian ended with $lint_rc: $lint"
echo "package: lintian reports no error"

root=$tmp/root
dpkg -x "$deb" "$root" || fail "dpkg -x failed"
check_entry "$root/usr/share/applications/$identifier.desktop" /usr/bin/corvane-servers
check_icons "$root/usr"
file "$root/usr/bin/corvane-servers" | grep -q ', stripped' || fail "the packaged binary is not stripped"
echo "package: unpacked, desktop entry and icons checked"

# ---- the unpacked program on the browser host
# Starts PROGRAM on the browser host ($url, $key); `ipc NAME` invokes a command.
start_browser_host() {
  # Emptied first: the background child truncates it only once it runs, and
  # the poll below must not read the previous run's start line.
  : >"$log"
  "$1" --browser-host 127.0.0.1:0 >"$log" 2>&1 &
  pid=$!
  wait_for 30 grep -q '^browser-host http://127\.0\.0\.1:[0-9]* [0-9a-f]*$' "$log" || fail "the browser host did not start"
  read -r _ url key < <(grep -m1 '^browser-host ' "$log")
}
ipc() {
  curl -sS -X POST -H "X-Invoke-Key: $key" -H "X-Window-Label: main" -H 'Content-Type: application/json' \
    -d '{}' "$url/ipc/$1"
}
stop_program() { kill "$pid"; wait "$pid" 2>/dev/null; pid=; }

unpacked=$root/usr/bin/corvane-servers
start_browser_host "$unpacked"
answer=$(ipc platform)
grep -qF '"platform":"linux"' <<<"$answer" && grep -qF "\"version\":\"$version\"" <<<"$answer" ||
  fail "platform answered: $answer"
stop_program
echo "package: the unpacked program answers platform: $answer"

# ---- updates: the package's copy leaves them to the package manager, even
# when it may write its folder (as root may /usr/bin); a per-user copy fetches
# them. The fakes offer 9.0.0, whose package is refused when it arrives.
fakes_bin=$build/tests/fakes/corvane-fakes
"$fakes_bin" --port 0 >"$tmp/fakes.log" 2>&1 &
fakes_pid=$!
trap 'kill "$fakes_pid" 2>/dev/null; cleanup' EXIT
for _ in $(seq 100); do grep -q '^fakes http' "$tmp/fakes.log" && break; sleep 0.1; done
fakes_url=$(sed -n 's/^fakes \(http:[^ ]*\)$/\1/p' "$tmp/fakes.log")
[ -n "$fakes_url" ] || fail "the fakes did not start: $(cat "$tmp/fakes.log")"
signature=$(base64 -w0 "$(dirname "$0")/../fixtures/update/minisign/package.bin.minisig")
update_manifest="{\"version\": \"9.0.0\", \"platforms\": {\"linux-$(uname -m)\": {\"url\": \"$fakes_url/ravizav-launcher/corvane-servers\", \"signature\": \"$signature\"}}}"
# PROGRAM's start-up check and a manual one: $checks and $fetched, how often
# the manifest and the package were fetched.
update_fetches() {
  local requests
  curl -sf -X POST -H 'Content-Type: application/json' -d '{}' "$fakes_url/__fakes/clear" >/dev/null || fail "the fakes refused clear"
  curl -sf -X POST -H 'Content-Type: application/json' "$fakes_url/__fakes/script" \
    -d "{\"method\": \"GET\", \"path\": \"/ravizav-launcher/latest.json\", \"times\": -1, \"body\": $update_manifest}" \
    >/dev/null || fail "the fakes refused the update manifest"
  unset CORVANE_NO_UPDATE
  CORVANE_UPDATE_URL=$fakes_url/ravizav-launcher/latest.json start_browser_host "$1"
  export CORVANE_NO_UPDATE=1
  local answer
  answer=$(ipc app_update_check)
  [ "$answer" = null ] || fail "app_update_check did not answer null: $answer"
  stop_program
  requests=$(curl -sf "$fakes_url/__fakes/requests")
  checks=$(grep -o '"path":"/ravizav-launcher/latest.json"' <<<"$requests" | wc -l)
  fetched=$(grep -o '"path":"/ravizav-launcher/corvane-servers"' <<<"$requests" | wc -l)
}
[ -w "$root/usr/bin" ] || fail "the unpacked program's folder is not writable"
update_fetches "$unpacked"
[ "$checks" -ge 1 ] && [ "$fetched" = 0 ] ||
  fail "the package's copy (as $(id -un)) checked $checks times and fetched the package $fetched times"
echo "package: the package's copy run as $(id -un) checks for updates and downloads nothing"

# ---- the unpacked program on the desktop host, under Xvfb
"$(dirname "$0")/unpacked_gtk.sh" "$unpacked" "$artifacts/gtk" "$identifier" ||
  { echo "package: FAIL: the unpacked program on the desktop host"; exit 1; }

# ---- a per-user install to a fresh prefix, with a space in its path
prefix="$tmp/home/a b/.local"
(cd "$tmp" && cmake --install "$build" --prefix "$prefix") >"$tmp/install.log" 2>&1 ||
  { cat "$tmp/install.log"; fail "cmake --install failed"; }
installed=$(cd "$prefix" && find . ! -type d | sort)
expected=$(sort <<EOF
./bin/corvane-servers
./share/applications/$identifier.desktop
./share/icons/hicolor/32x32/apps/$identifier.png
./share/icons/hicolor/128x128/apps/$identifier.png
./share/icons/hicolor/256x256/apps/$identifier.png
EOF
)
[ "$installed" = "$expected" ] || fail "the install put other files under the prefix:
$(diff <(echo "$expected") <(echo "$installed"))"
# Everything it installed is below the prefix.
outside=$(grep -vF "$prefix/" "$build/install_manifest.txt")
[ -z "$outside" ] || fail "the install wrote outside its prefix: $outside"
check_entry "$prefix/share/applications/$identifier.desktop" "\"$prefix/bin/corvane-servers\""
check_icons "$prefix"
[ -x "$prefix/bin/corvane-servers" ] || fail "the installed program is not executable"
cp "$prefix/bin/corvane-servers" "$tmp/installed.orig"
update_fetches "$prefix/bin/corvane-servers"
[ "$checks" -ge 1 ] && [ "$fetched" -ge 1 ] || fail "the per-user copy checked $checks times and fetched the package $fetched times"
cmp -s "$prefix/bin/corvane-servers" "$tmp/installed.orig" || fail "a refused package replaced the per-user copy"
echo "package: the per-user copy fetches its updates"
echo "package: per-user install checked"
echo "package: PASS"
