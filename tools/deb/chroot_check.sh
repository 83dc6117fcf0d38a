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
here=$(dirname "$(realpath "$0")")
. "$here/chroot_lib.sh"
[ -z "$deb" ] || deb=$(realpath "$deb")
[ -z "$previous" ] || previous=$(realpath "$previous")
chroot_open "$root"
root=$chroot_root
chroot_fake_systemd

out=$(mktemp -d /tmp/vek-chroot-deb-XXXXXX)
trap 'chroot_close; rm -rf "$out"' EXIT
if [ -z "$deb" ]; then
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
  deb=$(ls "$out"/vek_*.deb)
fi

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
for page in man8/vek.8 man8/vekrestore.8 man8/vekdrive.8 man8/vekupgrade.8 man8/VekMonitorService.8 \
  man1/vekconfig.1 man1/VekFtp.1 man1/vekcrypt.1 man1/vekshell.1; do
  check "man page $page" test -s "$root/usr/share/man/$page.gz"
done
check "vekshell on PATH" in_root sh -c 'vekshell --menu | grep -q "Backup Now!"'
check "the scheduler runs" test -n "$(chroot_service_pid)"
check "the file managers' menu registered" grep -q '^Exec=/opt/vek/vekshell --command 3 -- %F' \
  "$root/usr/share/nemo/actions/vek-backup-3.nemo_action"
check "unit" systemd-analyze verify --man=no --root="$root" /lib/systemd/system/vekmonitorservice.service
check "menu entry" test -f "$root/usr/share/applications/vekconfig.desktop"
check "sessions below /var/opt" test -d "$root/var/opt/vek/sessions"
check "logs for root and the administrators alone" test "$(stat -c %a:%U:%G "$root/var/log/vek")" = 750:root:sudo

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
check "the scheduler stopped" test -z "$(chroot_service_pid)"
check "the file managers' menu gone" test ! -e "$root/usr/share/nemo/actions/vek-backup-3.nemo_action"

step "purge"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vek | tee "$out/purge.log"
check "settings gone" test ! -e "$root/var/opt/vek"
check "logs gone" test ! -e "$root/var/log/vek"
check "system root gone (registry, secrets, locks)" test ! -e "$root/var/lib/vek"
check "purge names the store" grep -q "the backup store is kept: /srv/backup/Backup" "$out/purge.log"
after=$(cd "$root/srv/backup" && find Backup -type f | sort | xargs -d '\n' md5sum)
check "store untouched" test "$before" = "$after"
echo
echo "chroot check passed ($root)"
