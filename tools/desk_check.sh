#!/usr/bin/env bash
# Opens the file managers in a Debian 12 root file system under a virtual
# display, as the desktop user ann (a member of the administrators group),
# and checks the "VEK Backup" menu by hand's way: right-click the folder
# ~/docs/work, take "Backup Now!" (the folder's new file must reach the
# store, "tempShell.vek" must name the folder, the run must succeed), then
# "Restore..." (the configuration application must open "Items to
# Restore"). Screenshots of every step go to OUT. Run by hand, as root:
#   tools/desk_check.sh ROOT [--build BUILD] [--out OUT] [FILE_MANAGER...]
# ROOT holds the package (vek), the file managers (dolphin, nautilus with
# python3-nautilus, nemo, thunar, caja with caja-actions), xvfb, openbox,
# xdotool, imagemagick and dbus. --build installs a build's programs over
# the package's in ROOT/opt/vek first. FILE_MANAGER: dolphin, nautilus,
# nemo, thunar, caja (default: all). Every wait has a time-out; at the end
# every process started in ROOT is ended and ROOT is unmounted.
#
# The clicks are offsets measured on the 1280x800 display with openbox and
# each file manager's default window: from the window to the folder's icon,
# then from that point to the menu entries, in the order they are chosen.
set -euo pipefail
root=${1:?usage: tools/desk_check.sh ROOT [--build BUILD] [--out OUT] [FILE_MANAGER...]}
shift
build=""
out=""
managers=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$(realpath "$2"); shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) managers+=("$1"); shift ;;
  esac
done
[ ${#managers[@]} -gt 0 ] || managers=(dolphin nautilus nemo thunar caja)
here=$(dirname "$(realpath "$0")")
. "$here/deb/chroot_lib.sh"
chroot_open "$root"
root=$chroot_root
out=$(realpath -m "${out:-$root/tmp/desk-check}")
mkdir -p "$out"

declare -A cmd=([dolphin]="dolphin /home/ann/docs" [nautilus]="nautilus /home/ann/docs"
                [nemo]="nemo --no-desktop /home/ann/docs" [thunar]="thunar /home/ann/docs"
                [caja]="caja --no-desktop /home/ann/docs")
# (Windows are found by their class: a title with other than ASCII letters
# does not reach xdotool.)
declare -A class=([dolphin]="^dolphin$" [nautilus]="^org.gnome.Nautilus$" [nemo]="^nemo$" [thunar]="^thunar$"
                  [caja]="^caja$")
declare -A icon=([dolphin]="323 89" [nautilus]="640 125" [nemo]="235 98" [thunar]="214 88" [caja]="234 123")
declare -A backup=([dolphin]="76,320 413,320" [nautilus]="57,319 61,56" [nemo]="116,119"
                   [thunar]="70,297 273,297" [caja]="97,322 289,322 477,347")
declare -A restore=([dolphin]="76,320 401,395" [nautilus]="57,319 49,152" [nemo]="105,194"
                    [thunar]="70,297 261,372" [caja]="97,322 289,322 465,397")

display=:$((120 + RANDOM % 80))
runtime=/tmp/desk-check-runtime
# Runs a command in ROOT as ann, in the desktop session.
as_ann() {
  chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/home/ann USER=ann LOGNAME=ann \
    LANG=C.UTF-8 DISPLAY=$display XDG_RUNTIME_DIR=$runtime DBUS_SESSION_BUS_ADDRESS=unix:path=$runtime/bus \
    setpriv --reuid=ann --regid=ann --init-groups "$@"
}
shot() { as_ann import -window root /tmp/desk-shot.png && mv "$root/tmp/desk-shot.png" "$out/$1.png" || true; }
failures=0
result() {
  if [ "$2" = ok ]; then echo "ok: $1"; else echo "FAILED: $1" >&2; failures=$((failures + 1)); fi
}
# Waits up to $1 seconds for a condition.
wait_for() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 4; i++)); do
    "$@" 2>/dev/null && return 0
    sleep 0.25
  done
  return 1
}
# The first visible window whose class (--class) or title (--name) matches.
window_of() {
  local found
  found=$(as_ann timeout 5 xdotool search --onlyvisible "$1" "$2" 2>/dev/null | head -n 1)
  [ -n "$found" ] && echo "$found"
}

step "the desktop user, the backup drive and the menu"
in_root sh -c 'id ann >/dev/null 2>&1 || { useradd -m -s /bin/bash ann && usermod -aG sudo ann; }'
in_root sh -c 'mkdir -p /home/ann/docs/work && echo plan >/home/ann/docs/work/plan.txt && chown -R ann:ann /home/ann/docs'
[ -z "$build" ] || cmake --install "$build" --prefix "$root/opt/vek" >/dev/null
# The backup drive: a folder the administrators group may write.
in_root sh -c 'mkdir -p /srv/backup && chgrp -R sudo /srv/backup && chmod -R g+w /srv/backup &&
  find /srv/backup -type d -exec chmod g+s {} + && /opt/vek/vekdrive map E: /srv/backup >/dev/null'
in_root sh -c 'grep -q "^BackupDrive=" /opt/vek/sessions/sessions.vek 2>/dev/null ||
  printf "[General]\nBackupDrive=E\nBackupPercent=100\n" >>/opt/vek/sessions/sessions.vek'
in_root /opt/vek/vekshell --register
mkdir -p "$root$runtime"
in_root sh -c "chown ann:ann $runtime && chmod 700 $runtime"
as_ann /opt/vek/vekshell --register --user
check "the menu registered for ann" test -s "$root/home/ann/.config/Thunar/uca.xml"

step "the desktop on $display"
in_root sh -c "Xvfb $display -screen 0 1280x800x24 -nolisten tcp >/tmp/desk-xvfb.log 2>&1 &"
displayed() { as_ann xdpyinfo >/dev/null; }
check "the display" wait_for 20 displayed
as_ann dbus-daemon --session --address=unix:path=$runtime/bus --fork --nopidfile >/dev/null
as_ann sh -c 'openbox >/tmp/desk-openbox.log 2>&1 &'
sleep 1

store=/srv/backup/Backup/Current
sessions=$root$(chroot "$root" readlink -f /opt/vek/sessions)
for fm in "${managers[@]}"; do
  step "$fm"
  if ! in_root sh -c "command -v ${cmd[$fm]%% *}" >/dev/null; then
    result "$fm is installed" failed
    continue
  fi
  if [ "$fm" = nautilus ]; then
    # GNOME Files' first start in a new session shows an empty folder
    # ("Loading...") while its search index starts: that start is let go.
    as_ann sh -c "timeout 20 ${cmd[$fm]} >/tmp/desk-$fm-first.log 2>&1 &"
    sleep 22
  fi
  as_ann sh -c "timeout 300 ${cmd[$fm]} >/tmp/desk-$fm.log 2>&1 &"
  if ! wait_for 90 window_of --class "${class[$fm]}" >/dev/null; then
    shot "$fm-no-window"
    result "$fm opens a window" failed
    continue
  fi
  sleep 8 # the folder's contents
  window=$(window_of --class "${class[$fm]}")
  eval "$(as_ann xdotool getwindowgeometry --shell "$window")"
  read -r dx dy <<<"${icon[$fm]}"
  x=$((X + dx))
  y=$((Y + dy))
  echo "window at $X,$Y; the folder at $x,$y"
  # Clicks the menu: right-click on the folder, then the entries in turn.
  choose() {
    local name=$1 path=$2 n=0 offset
    as_ann xdotool mousemove "$x" "$y" click 3
    sleep 1.5
    shot "$fm-$name-0"
    for offset in $path; do
      n=$((n + 1))
      as_ann xdotool mousemove $((x + ${offset%,*} - 4)) $((y + ${offset#*,})) sleep 0.3 \
        mousemove $((x + ${offset%,*})) $((y + ${offset#*,})) sleep 0.5 click 1
      sleep 1.2
      [ "$n" -eq "$(wc -w <<<"$path")" ] || shot "$fm-$name-$n"
    done
  }

  # Backup Now!: a new file in the folder reaches the store.
  marker=$fm-$(date +%H%M%S).txt
  as_ann sh -c "echo $fm >/home/ann/docs/work/$marker"
  rm -f "$sessions/tempShell.vek"
  choose backup "${backup[$fm]}"
  copied() { find "$root$store" -path "*/home/ann/docs/work/$marker" | grep -q .; }
  if wait_for 30 copied; then result "$fm: Backup Now! backed the folder up" ok; else
    result "$fm: Backup Now! backed the folder up" failed
  fi
  if tr -d '\r' <"$sessions/tempShell.vek" 2>/dev/null | grep -qx '0=C:\\home\\ann\\docs\\work'; then
    result "$fm: tempShell.vek names the folder" ok
  else
    result "$fm: tempShell.vek names the folder" failed
  fi
  if [ "$(tail -n 2 "$sessions/histories.vek" 2>/dev/null | tr -d '\r' | sed -n 's/^Type=//p')" = 1 ]; then
    result "$fm: the run succeeded" ok
  else
    result "$fm: the run succeeded" failed
  fi

  # Restore...: the configuration application opens the restore page.
  choose restore "${restore[$fm]}"
  if wait_for 30 window_of --name "^Items to Restore$" >/dev/null; then
    sleep 2
    shot "$fm-restore-window"
    result "$fm: Restore... opened Items to Restore" ok
    restore_window=$(window_of --name "^Items to Restore$")
    kill "$(as_ann xdotool getwindowpid "$restore_window")" 2>/dev/null || true
  else
    shot "$fm-restore-window"
    result "$fm: Restore... opened Items to Restore" failed
  fi
  kill "$(as_ann xdotool getwindowpid "$window" 2>/dev/null)" 2>/dev/null || true
  sleep 1
done

echo
echo "screenshots: $out"
if [ "$failures" -gt 0 ]; then echo "$failures check(s) failed" >&2; exit 1; fi
echo "all checks passed"
