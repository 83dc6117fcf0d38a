#!/usr/bin/env bash
# Upgrades an installed, used VEK package to a newer one in a Debian 12 root
# file system, then removes and purges it. Run by hand, as root:
#   tools/deb/upgrade_check.sh OLD.deb NEW.deb [ROOT]
# ROOT (default /var/tmp/vek-upgrade-root) is made with debootstrap when it
# has no shell, and kept; use a fresh one for each run. The old package is
# installed, a drive mapped, a session backed up twice and a schedule
# written while its scheduler runs; then the new package goes over it and
# must keep settings, run history, registry and store, restart the
# scheduler with its own program, and leave no file of the old version
# behind; remove and purge must leave the store as it was and nothing else
# of the product.
set -euo pipefail
here=$(dirname "$(realpath "$0")")
. "$here/chroot_lib.sh"
old_deb=$(realpath "${1:?usage: tools/deb/upgrade_check.sh OLD.deb NEW.deb [ROOT]}")
new_deb=$(realpath "${2:?usage: tools/deb/upgrade_check.sh OLD.deb NEW.deb [ROOT]}")
old_version=$(dpkg-deb -f "$old_deb" Version)
new_version=$(dpkg-deb -f "$new_deb" Version)
dpkg --compare-versions "$old_version" lt "$new_version" ||
  { echo "upgrade_check: $old_version is not older than $new_version" >&2; exit 2; }

chroot_open "${3:-/var/tmp/vek-upgrade-root}"
root=$chroot_root
chroot_fake_systemd
out=$(mktemp -d /tmp/vek-upgrade-XXXXXX)
cp "$old_deb" "$root/tmp/old.deb"
cp "$new_deb" "$root/tmp/new.deb"

# What both versions depend on is installed first, so that what is left
# after the purge is the product's alone.
first_choices() { sed 's/([^)]*)//g; s/|[^,]*//g; s/,/ /g'; }
step "dependencies"
in_root apt-get -qq update
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  $( (dpkg-deb -f "$old_deb" Depends; dpkg-deb -f "$new_deb" Depends) | first_choices) >/dev/null
# Every file of the root but the package manager's own state, the logs, the
# temporary and the kernel's folders.
files_of_root() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./sys -o -path ./dev -o -path ./run -o -path ./tmp \
    -o -path ./var/lib/dpkg -o -path ./var/lib/apt -o -path ./var/cache -o -path ./var/log/apt \
    -o -path ./var/log/dpkg.log -o -path ./var/log/alternatives.log -o -path ./srv/backup \
    -o -path ./home/ann \) -prune -o -print | sed 's/^\.//' | sort)
}
files_of_root >"$out/before"

step "install $old_version"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/old.deb >/dev/null
check "version $old_version installed" test "$(in_root dpkg-query -W -f '${Version}' vek)" = "$old_version"
old_service=$(chroot_service_pid)
check "the scheduler runs" test -n "$old_service"
in_root dpkg-query -L vek | sort >"$out/old.files"

step "use it: a drive, a session backed up twice, a schedule"
in_root sh -e -c '
  mkdir -p /srv/backup /home/ann/docs
  echo "first draft" > /home/ann/docs/report.txt
  vekdrive map E: /srv/backup >/dev/null
  vekdrive share add "\\\\files\\docs" /srv >/dev/null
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
  cat > /opt/vek/sessions/schedule.vek <<END
[1]
DaysOfMonth=0
DaysOfWeek=62
JobTime=77400000
Flags=1
Session=Daily
END
  vek Daily
  echo "second draft" > /home/ann/docs/report.txt
  sleep 1
  vek Daily
'
last_type() {
  in_root sh -c 'tr -d "\r" < /var/opt/vek/sessions/histories.vek' |
    awk -F= '/^\[/{s=$0} s=="[Names]" && $1=="Last_Log"{last="[" substr($0, 10) "]"} {sec[NR]=s; line[NR]=$0}
             END{for (i = 1; i <= NR; i++) if (sec[i] == last && line[i] ~ /^Type=/) print substr(line[i], 6)}'
}
check "the runs of $old_version succeeded" test "$(last_type)" = 1
store_sums() { (cd "$root/srv/backup" && find Backup -type f | sort | xargs -d '\n' md5sum); }
store_before=$(store_sums)
settings_sums() { (cd "$root/var/opt/vek/sessions" && md5sum sessions.vek schedule.vek); }
settings_before=$(settings_sums)
history_sections() { tr -d '\r' <"$root/var/opt/vek/sessions/histories.vek" | grep '^\[' | sort; }
history_sections >"$out/history.before"
drive_table() { in_root vekdrive list | awk '{print $1, $2, $NF}'; }  # (free space left out)
drives_before=$(drive_table)
shares_before=$(in_root vekdrive share list)
check "a version in History" test -n "$(ls "$root"/srv/backup/Backup/History/*/*/C/home/ann/docs/report.txt)"

step "upgrade to $new_version"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq /tmp/new.deb | tee "$out/upgrade.log"
check "version $new_version installed" test "$(in_root dpkg-query -W -f '${Version}' vek)" = "$new_version"
check "sessions.vek and schedule.vek kept" test "$(settings_sums)" = "$settings_before"
# (The scheduler's own message logs are added to the history as it restarts.)
check "run history kept" test -z "$(history_sections | comm -13 - "$out/history.before")"
check "drive table kept" test "$(drive_table)" = "$drives_before"
check "share table kept" test "$(in_root vekdrive share list)" = "$shares_before"
check "store untouched by the upgrade" test "$(store_sums)" = "$store_before"
new_service=$(chroot_service_pid)
check "the scheduler restarted" test -n "$new_service" -a "$new_service" != "$old_service"
check "the old scheduler ended" test ! -d "/proc/$old_service"
check "the scheduler runs the new program" test "$(readlink "/proc/$new_service/exe")" = "$root/opt/vek/VekMonitorService"
in_root dpkg-query -L vek | sort >"$out/new.files"
# (Folders may be another package's too: only files and links count.)
left=$(comm -23 "$out/old.files" "$out/new.files" | while read -r f; do
  if [ -L "$root$f" ] || { [ -e "$root$f" ] && [ ! -d "$root$f" ]; }; then echo "$f"; fi
done)
check "no file of $old_version left behind${left:+: $left}" test -z "$left"
stray=$(cd "$root" && find opt/vek -mindepth 1 | sed 's|^|/|' | sort | comm -23 - "$out/new.files")
check "nothing else in /opt/vek${stray:+: $stray}" test -z "$stray"
check "the file managers' menu registered" grep -q '^Exec=/opt/vek/vekshell --command 0 -- %F' \
  "$root/usr/share/kio/servicemenus/vek-backup.desktop"

step "the new version works on the old store"
in_root sh -e -c '
  echo "third draft" > /home/ann/docs/report.txt
  sleep 1
  vek Daily
  first=$(ls /srv/backup/Backup/History/*/*/C/home/ann/docs/report.txt | head -n 1)
  vekrestore --to /home/ann/restored "$first" >/dev/null
  vek VEK_Restore
'
check "a backup after the upgrade succeeded" test "$(last_type)" = 1
check "the version made by $old_version restored" test "$(cat "$root/home/ann/restored/report.txt")" = "first draft"
store_before=$(store_sums)

step "remove"
in_root env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq vek >/dev/null
check "the scheduler stopped" test ! -d "/proc/$new_service"
check "programs gone" test ! -e "$root/opt/vek/vek"
check "settings kept" test -f "$root/var/opt/vek/sessions/sessions.vek"
check "the file managers' menu gone" test ! -e "$root/usr/share/kio/servicemenus/vek-backup.desktop"
check "store untouched by the removal" test "$(store_sums)" = "$store_before"

step "purge"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vek | tee "$out/purge.log"
check "purge names the store" grep -q "the backup store is kept: /srv/backup/Backup" "$out/purge.log"
check "store untouched by the purge" test "$(store_sums)" = "$store_before"
files_of_root >"$out/after"
left=$(comm -13 "$out/before" "$out/after")
check "nothing of the product left${left:+: $left}" test -z "$left"
rm -rf "$out"
echo
echo "upgrade check passed: $old_version -> $new_version, removed and purged ($root)"
