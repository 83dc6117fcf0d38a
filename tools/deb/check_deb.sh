#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it without
# installing it: the paths, modes and links it holds, its control fields
# and maintainer scripts, its man pages, and lintian (no errors).
#   tools/deb/check_deb.sh BUILD_FOLDER [OUTPUT_FOLDER]
set -euo pipefail
build=${1:?usage: tools/deb/check_deb.sh BUILD_FOLDER [OUTPUT_FOLDER]}
out=${2:-}
cleanup_out=0
[ -z "$out" ] || mkdir -p "$out"
if [ -z "$out" ]; then
  out=$(mktemp -d "${TMPDIR:-/tmp}/vek-deb-XXXXXX")
  cleanup_out=1
fi
trap '[ "$cleanup_out" -eq 0 ] || rm -rf "$out"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log" >&2
  exit 1
}
deb=$(ls "$out"/vek_*.deb)
echo "package: $deb"
listing=$(dpkg-deb -c "$deb")

# expect MODE OWNER PATH [-> TARGET]
expect() {
  local mode=$1 path=$2 target=${3:-} line
  line=$(awk -v p="./${path#/}" '$6 == p' <<<"$listing")
  if [ -z "$line" ]; then
    fail "missing: $path"
    return
  fi
  [ "$(awk '{print $1}' <<<"$line")" = "$mode" ] || fail "$path: mode $(awk '{print $1}' <<<"$line"), expected $mode"
  [ "$(awk '{print $2}' <<<"$line")" = root/root ] || fail "$path: owner $(awk '{print $2}' <<<"$line")"
  if [ -n "$target" ]; then
    [ "$(awk '{print $8}' <<<"$line")" = "$target" ] || fail "$path: link to $(awk '{print $8}' <<<"$line"), expected $target"
  fi
}
for program in vek vekrestore vekdrive vekupgrade vekshell vekcrypt vekconfig VekMonitorService VekFtp; do
  expect -rwxr-xr-x "/opt/vek/$program"
  expect lrwxrwxrwx "/usr/bin/$program" "/opt/vek/$program"
done
expect -rwxr-xr-x /opt/vek/vekshadow
expect lrwxrwxrwx /usr/bin/vekshadow /opt/vek/vekshadow
expect -rw-r--r-- /usr/share/man/man1/vekshadow.1.gz
for library in libvekshared.so libveksend.so libvekevent.so; do
  expect -rw-r--r-- "/opt/vek/$library"
done
expect lrwxrwxrwx /opt/vek/sessions /var/opt/vek/sessions
expect lrwxrwxrwx /opt/vek/Logs /var/log/vek
expect -rw-r--r-- /lib/systemd/system/vekmonitorservice.service
expect -rw-r--r-- /etc/pam.d/vek
expect -rw-r--r-- /usr/share/applications/vekconfig.desktop
expect -rw-r--r-- /etc/xdg/autostart/vekmonitorservice.desktop
expect -rw-r--r-- /usr/share/icons/hicolor/64x64/apps/vek.png
expect -rw-r--r-- /usr/share/doc/vek/copyright
for page in man8/vek.8 man8/vekrestore.8 man8/vekdrive.8 man8/vekupgrade.8 man8/VekMonitorService.8 man1/vekconfig.1 man1/VekFtp.1 man1/vekcrypt.1 man1/vekshell.1; do
  expect -rw-r--r-- "/usr/share/man/$page.gz"
done
# Nothing outside the places a package may use; no variable data shipped.
bad=$(awk '{print $6}' <<<"$listing" |
  grep -Ev '^\./($|opt/($|vek(/|$))|usr/($|bin/|share/)|lib/($|systemd/)|etc/($|pam\.d/|xdg/))' || true)
[ -z "$bad" ] || fail "files in unexpected places: $bad"
grep -q '^\./var' <<<"$listing" && fail "the package ships /var contents"

# The autostart and menu entries start the installed programs.
work="$out/x"
dpkg-deb -x "$deb" "$work"
grep -qx 'Exec="/opt/vek/VekMonitorService"' "$work/etc/xdg/autostart/vekmonitorservice.desktop" ||
  fail "autostart entry: $(grep ^Exec= "$work/etc/xdg/autostart/vekmonitorservice.desktop")"
grep -qx 'Exec=/opt/vek/vekconfig' "$work/usr/share/applications/vekconfig.desktop" || fail "menu entry Exec"
grep -q 'ExecStart=/opt/vek/VekMonitorService /service' "$work/lib/systemd/system/vekmonitorservice.service" ||
  fail "unit ExecStart"
# The unit as systemd reads it, with its program where the package was
# unpacked.
if command -v systemd-analyze >/dev/null; then
  sed "s|/opt/vek/|$work/opt/vek/|" "$work/lib/systemd/system/vekmonitorservice.service" >"$out/vekmonitorservice.service"
  systemd-analyze verify --man=no "$out/vekmonitorservice.service" >"$out/verify.log" 2>&1 ||
    fail "systemd-analyze verify: $(cat "$out/verify.log")"
fi
zcat "$work/usr/share/man/man8/vek.8.gz" | grep -q '^\.TH "*vek"* 8' || fail "vek.8 is not a man page"

# Control fields and maintainer scripts.
info=$(dpkg-deb -I "$deb")
for field in 'Package: vek' 'Version: 1\.93\.2\.0-1' 'Architecture: amd64' 'Depends: .*libc6' 'Depends: .*libqt6widgets6' \
  'Depends: .*libcurl4' 'Depends: .*libsmbclient'; do
  grep -Eq "^ *$field" <<<"$info" || fail "control: no '$field'"
done
grep -Eq "^ *[0-9]+ bytes, +[0-9]+ lines +conffiles" <<<"$info" || fail "no conffiles"
for script in postinst prerm postrm; do
  grep -Eq "lines +\* +$script +#!/bin/sh" <<<"$info" || fail "maintainer script $script missing or not executable"
done

if command -v lintian >/dev/null; then
  lintian --no-tag-display-limit "$deb" >"$out/lintian.log" 2>&1 || true
  if grep -q '^E: ' "$out/lintian.log"; then
    fail "lintian errors:"
    grep '^E: ' "$out/lintian.log" >&2
  fi
  grep '^W: ' "$out/lintian.log" || true
else
  echo "lintian is not installed: skipped"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package checks passed"
