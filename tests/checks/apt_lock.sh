#!/usr/bin/env bash
# scripts/apt-install while another package tool holds apt's locks: it waits,
# says so, and goes on once they are free. The refresh runs against package
# lists of the test's own (no sources, its own lists and cache folders), and
# the install asks for a package that is installed already and marked as
# installed by hand, so nothing of the machine's packages changes; dpkg's lock
# is the machine's own, held for a few seconds.
set -euo pipefail
root="$1"

if [ "$(id -u)" -ne 0 ] && ! sudo -n true 2>/dev/null; then
  echo "skipped: needs root or sudo without a password"
  exit 77
fi
for tool in apt-get apt-mark perl; do
  command -v "$tool" >/dev/null || { echo "skipped: no $tool"; exit 77; }
done
package="$(apt-mark showmanual coreutils)"
[ -n "$package" ] || package="$(apt-mark showmanual | head -n 1)"
[ -n "$package" ] || { echo "skipped: no package installed by hand"; exit 77; }

tmp="$(mktemp -d)"
holders=()
cleanup() {
  for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/lists/partial" "$tmp/cache/archives/partial" "$tmp/sources.list.d"
touch "$tmp/lists/lock"

# Holds a POSIX record lock on $1 (as apt and dpkg take theirs) for $2
# seconds; "$3-held" appears once it is held, "$3-over" just before it is let go.
hold() {
  perl -e '
    use Fcntl;
    my ($file, $secs, $flag) = @ARGV;
    alarm 600;
    open(my $fh, "+<", $file) or die "open $file: $!";
    my $lock = pack("s s x4 q q i x4", F_WRLCK, 0, 0, 0, 0);
    fcntl($fh, F_SETLKW, $lock) or die "lock $file: $!";
    open(my $f, ">", "$flag-held") or die; close $f;
    sleep $secs;
    open($f, ">", "$flag-over") or die; close $f;' "$@" &
  holders+=("$!")
}
hold "$tmp/lists/lock" 3 "$tmp/lists"
# Longer, so that the install meets it too.
hold /var/lib/dpkg/lock-frontend 10 "$tmp/dpkg"
for _ in $(seq 600); do
  [ -e "$tmp/lists-held" ] && [ -e "$tmp/dpkg-held" ] && break
  sleep 0.1
done
[ -e "$tmp/lists-held" ] && [ -e "$tmp/dpkg-held" ] || { echo "FAIL: the locks were not taken"; exit 1; }

status=0
CORVANE_APT_LOCK_WAIT=120 "$root/scripts/apt-install" \
  -o "Dir::State::Lists=$tmp/lists" -o "Dir::Cache=$tmp/cache" \
  -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$tmp/sources.list.d" \
  "$package" >"$tmp/out" 2>&1 || status=$?
cat "$tmp/out"

fail=0
[ "$status" -eq 0 ] || { echo "FAIL: scripts/apt-install ended with $status"; fail=1; }
# It went on only once both holders were letting go.
for lock in lists dpkg; do
  [ -e "$tmp/$lock-over" ] || { echo "FAIL: ended while the $lock lock was still held"; fail=1; }
done
grep -q 'waiting for it to finish' "$tmp/out" || { echo "FAIL: it did not say that it waits for the lists"; fail=1; }
grep -q "waits up to 2 minutes while another package tool holds dpkg's lock" "$tmp/out" ||
  { echo "FAIL: it did not say that the install waits"; fail=1; }
grep -q 'Waiting for cache lock' "$tmp/out" || { echo "FAIL: the install did not wait for dpkg's lock"; fail=1; }
exit "$fail"
