#!/usr/bin/env bash
# A no-change run of a network share over SMB: a private smbd on 127.0.0.1
# serves a tree of small files (10,000 in 100 folders by default); `vek` backs
# it up once, then runs again with nothing changed. Prints the wall time of
# the second run and the requests it sent to the server (writes on its
# sockets, counted with strace), beside the number of folders: a run that
# asks the server once per folder and never per file sends a small multiple
# of the folder count, whatever the number of files.
#
# Usage: bench/smb_nochange.sh [--build DIR | --program DIR] [--files N] [--folders N]
# (--program: a folder with vek and its libraries, copied for the runs)
# Needs root (smbd), samba and strace.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="$here/../build"
program=
files=10000
folders=100
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --program) program="$2"; shift 2 ;;
    --files) files="$2"; shift 2 ;;
    --folders) folders="$2"; shift 2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "needs root (smbd)" >&2; exit 2; }
command -v smbd >/dev/null || { echo "needs smbd (package samba)" >&2; exit 2; }
command -v strace >/dev/null || { echo "needs strace" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vek-smbbench-XXXXXX")
smbd_pid=
cleanup() {
  [ -n "$smbd_pid" ] && kill -- "-$smbd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

if [ -n "$program" ]; then
  mkdir -p "$work/program"
  find "$program" -maxdepth 1 -type f -exec cp -a {} "$work/program/" \;
else
  cmake --install "$build" --prefix "$work/program" >/dev/null
fi
mkdir -p "$work"/{root,drive,srv,lock,state,cache,pid,private,ncalrpc}
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/smb.conf" <<EOF
[global]
smb ports = $port
interfaces = lo
bind interfaces only = yes
disable netbios = yes
lock directory = $work/lock
state directory = $work/state
cache directory = $work/cache
pid directory = $work/pid
private dir = $work/private
ncalrpc dir = $work/ncalrpc
log file = $work/log.smbd
passdb backend = tdbsam:$work/private/passdb.tdb
load printers = no
disable spoolss = yes
map to guest = bad user
[data]
path = $work/srv
guest ok = yes
read only = yes
force user = root
EOF
/usr/bin/python3 "$here/gen_tree.py" create --kind million --files "$files" --folders "$folders" "$work/srv/tree" \
  >/dev/null
setsid smbd -s "$work/smb.conf" --foreground --no-process-group -d 0 >"$work/smbd.out" 2>&1 &
smbd_pid=$!
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.05
done

export VEK_SYSTEM_ROOT="$work/root"
sessions="$work/program/sessions"
mkdir -p "$sessions"
{
  printf 'REGEDIT4\r\n\r\n'
  printf '[HKEY_LOCAL_MACHINE\\SYSTEM\\Vek\\DosDevices]\r\n"C:"="/"\r\n"E:"="%s"\r\n\r\n' "$work/drive"
  printf '[HKEY_LOCAL_MACHINE\\SYSTEM\\Vek\\Smb]\r\n"Port"=dword:%08x\r\n\r\n' "$port"
  printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane Ltd.\\VEK - Vektorium\\1.90]\r\n"ChSes"="C:%s"\r\n\r\n' \
    "$(echo "$sessions" | sed 's|/|\\\\|g')"
} >"$VEK_SYSTEM_ROOT/registry.reg"
printf '[General]\r\nBackupDrive=E\r\nBackupPercent=100\r\n[Share]\r\nItems Number=1\r\n' >"$sessions/sessions.vek"
printf 'Item1=\\\\127.0.0.1\\data\\tree\\*.*\r\nSub1=Yes\r\nKeep1=5\r\n' >>"$sessions/sessions.vek"

"$work/program/vek" Share
copied=$(find "$work/drive/Backup/Current" -type f | wc -l)
sleep 1  # the next run gets a log of its own
start=$(date +%s.%N)
strace -f -qq -e trace=writev,sendmsg,sendto -o "$work/trace" "$work/program/vek" Share
end=$(date +%s.%N)
traced=$(awk "BEGIN{printf \"%.2f\", $end - $start}")
sleep 1
start=$(date +%s.%N)
"$work/program/vek" Share
end=$(date +%s.%N)
plain=$(awk "BEGIN{printf \"%.2f\", $end - $start}")
sends=$(grep -c -E 'writev|sendmsg|sendto' "$work/trace" || true)
log=$(ls -t "$work/program/Logs"/*.log | head -1)
echo "files on the share:        $files in $folders folders (+1 top folder)"
echo "files in the store:        $copied"
echo "no-change run:             ${plain} s (${traced} s under strace)"
echo "requests to the server:    $sends (socket writes of the no-change run)"
echo "item row:                  $(grep -F '\\127.0.0.1\data\tree' "$log" | tail -1)"
