#!/usr/bin/env bash
# Installs the Debian package into a fresh Debian 12 root file system and
# uses it as an administrator would: smoke checks, a drive mapped, a backup
# and a restore, the unit checked, an upgrade, remove and purge, and the
# store untouched at the end. Run by hand, as root (about 10 minutes with a
# made root file system, 25 without):
#   tools/deb/chroot_check.sh BUILD_FOLDER [ROOT] [--previous OLD.deb] [--deb VEK.deb]
# ROOT is made with debootstrap when it does not exist (kept afterwards);
# --deb takes a package already built instead of building one.
set -euo pipefail
build=${1:?usage: tools/deb/chroot_check.sh BUILD_FOLDER [ROOT] [--previous OLD.deb]}
shift
root=/var/tmp/vek-chroot
previous=""
deb=""
while [ $# -gt 0 ]; do
  case "$1" in
    --previous) previous=$2; shift 2 ;;
    --deb) deb=$2; shift 2 ;;
    *) root=$1; shift ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "chroot_check: needs root (debootstrap, mount, chroot)" >&2; exit 2; }

out=$(mktemp -d /tmp/vek-chroot-deb-XXXXXX)
if [ -z "$deb" ]; then
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
  deb=$(ls "$out"/vek_*.deb)
fi

if [ ! -x "$root/bin/bash" ]; then
  mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
  debootstrap --variant=minbase bookworm "$root" "${mirror:-http://deb.debian.org/debian}"
fi
mounted=()
unmount_all() {
  local m
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[$i]}" 2>/dev/null || true; done
  rm -rf "$out"
}
trap unmount_all EXIT
mountpoint -q "$root/proc" || { mount -t proc proc "$root/proc"; mounted+=("$root/proc"); }
mountpoint -q "$root/sys" || { mount -t sysfs sysfs "$root/sys"; mounted+=("$root/sys"); }
mkdir -p "$root/dev/pts"
mountpoint -q "$root/dev/pts" || { mount -t devpts -o newinstance devpts "$root/dev/pts"; mounted+=("$root/dev/pts"); }
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
step() { echo; echo "=== $*"; }
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; exit 1; fi
}

step "install"
in_root apt-get -qq update
if [ -n "$previous" ]; then
  cp "$previous" "$root/tmp/previous.deb"
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/previous.deb
fi
cp "$deb" "$root/tmp/vek.deb"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/vek.deb

step "smoke"
check "vek --help" in_root sh -c 'vek --help | grep -q "^Usage: vek SESSION"'
check "vek --version" in_root sh -c 'vek --version | grep -q "^vek 1\."'
check "vekconfig --help without a display" in_root sh -c 'vekconfig --help | grep -q "^Usage: vekconfig"'
check "vekconfig without a display says so" in_root sh -c 'vekconfig 2>&1 >/dev/null | grep -q "no desktop session"; [ $? -eq 0 ]'
check "vekdrive --help" in_root sh -c 'vekdrive --help | grep -q "^Usage: vekdrive"'
check "man page" test -s "$root/usr/share/man/man8/vek.8.gz"
check "unit" systemd-analyze verify --man=no --root="$root" /lib/systemd/system/vekmonitorservice.service
check "menu entry" test -f "$root/usr/share/applications/vekconfig.desktop"
check "sessions below /var/opt" test -d "$root/var/opt/vek/sessions"

step "backup and restore"
in_root sh -e -c '
  mkdir -p /srv/backup /home/ann/docs
  echo "first draft" > /home/ann/docs/report.txt
  vekdrive map E: /srv/backup
  cat > /opt/vek/sessions/sessions.vek <<END
[General]
BackupDrive=E
BackupPercent=100
[Daily]
Items Number=1
Item1=C:\home\ann\docs\*.*
Sub1=Yes
Keep1=5
END
  vek Daily
  echo "final text" > /home/ann/docs/report.txt
  sleep 1
  vek Daily
  tail -n 1 "$(ls -t /opt/vek/Logs/*Daily.log | head -n 1)"
  version=$(ls /srv/backup/Backup/History/*/*/C/home/ann/docs/report.txt | head -n 1)
  vekrestore --to /home/ann/restored "$version"
  vek VEK_Restore
  test "$(cat /home/ann/restored/report.txt)" = "first draft"
'
echo "ok: backup, then the earlier version restored"
before=$(cd "$root/srv/backup" && find Backup -type f | sort | xargs -d '\n' md5sum)

step "upgrade over the installed version"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --reinstall /tmp/vek.deb
check "settings kept over the upgrade" grep -q '^\[Daily\]' "$root/var/opt/vek/sessions/sessions.vek"

step "remove"
in_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq vek
check "settings kept after remove" test -f "$root/var/opt/vek/sessions/sessions.vek"
check "programs gone" test ! -e "$root/opt/vek/vek"

step "purge"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vek | tee "$out/purge.log"
check "settings gone" test ! -e "$root/var/opt/vek"
check "logs gone" test ! -e "$root/var/log/vek"
check "registry gone" test ! -e "$root/var/lib/vek/registry.reg"
check "purge names the store" grep -q "the backup store is kept: /srv/backup/Backup" "$out/purge.log"
after=$(cd "$root/srv/backup" && find Backup -type f | sort | xargs -d '\n' md5sum)
check "store untouched" test "$before" = "$after"
echo
echo "chroot check passed ($root)"
