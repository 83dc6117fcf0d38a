#!/usr/bin/env bash
# Fleet benchmark: N simulated computers back up into one store at once.
# Each computer is an installation of its own (program folder, sessions,
# logs, system root with its own computer name and drive table) whose
# backup drive E: is the same host folder. For each fleet size it times the
# first backups of all computers started together, then their incremental
# runs after a tenth of every computer's files changed, and reports the total
# time, the longest single run, how many runs had to wait for the store,
# the processor time the runs used and how many seconds their start times
# (their log names) spread over: a run log name is the store's alone.
#
# Usage: bench/fleet_bench.sh [--computers "1 3 10 50"] [--files N]
#            [--build DIR] [--work DIR] [--keep] [--share] [--own-names]
#
#   --computers  fleet sizes (default "1 3 10 50")
#   --files      files per computer (default 400, in folders of 20)
#   --build      build tree whose vek and libraries to use (default ./build)
#   --work       folder for the computers and the store (default a new
#                temp folder, removed at the end unless --keep)
#   --own-names  every computer's session has a name of its own (Daily1,
#                Daily2, ...) instead of all running "Daily": no run's name
#                is then taken in its second by another computer's run
#   --share      the store is a share reached over SMB: a private smbd (run
#                as root, package samba) on 127.0.0.1 serves the store
#                folder as \\127.0.0.1\fleet to guests, and every
#                computer's E: is mapped to it
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
sizes="1 3 10 50"
files=400
build="$repo/build"
work=""
keep=0
share=0
own_names=0
while [ $# -gt 0 ]; do
  case "$1" in
    --computers) sizes="$2"; shift 2 ;;
    --files) files="$2"; shift 2 ;;
    --build) build="$2"; shift 2 ;;
    --work) work="$2"; shift 2 ;;
    --keep) keep=1; shift ;;
    --share) share=1; shift ;;
    --own-names) own_names=1; shift ;;
    *) echo "fleet_bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
die() { echo "fleet_bench: $*" >&2; exit 1; }
[ -x "$build/engine/vek" ] || die "no vek in $build/engine (build the vek target)"
if [ -z "$work" ]; then work=$(mktemp -d "${TMPDIR:-/tmp}/vek-fleet.XXXXXX"); fi
smbd_pid=""
cleanup() {
  if [ -n "$smbd_pid" ]; then kill -- "-$smbd_pid" 2>/dev/null || kill "$smbd_pid" 2>/dev/null || true; fi
  if [ "$keep" -eq 0 ]; then rm -rf "$work"; fi
}
trap cleanup EXIT

# The store as the computers reach it: a host folder, or a share.
e_drive="$work/store"
smb_port=""
if [ "$share" -eq 1 ]; then
  [ -x /usr/sbin/smbd ] || die "--share needs smbd (package samba)"
  [ "$(id -u)" -eq 0 ] || die "--share runs its own smbd and needs root"
  port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  smb="$work/smb"
  mkdir -p "$work/store" "$smb"/{lock,state,cache,pid,private,ncalrpc}
  cat >"$smb/smb.conf" <<EOF2
[global]
smb ports = $port
interfaces = lo
bind interfaces only = yes
disable netbios = yes
lock directory = $smb/lock
state directory = $smb/state
cache directory = $smb/cache
pid directory = $smb/pid
private dir = $smb/private
ncalrpc dir = $smb/ncalrpc
log file = $smb/log.smbd
passdb backend = tdbsam:$smb/private/passdb.tdb
load printers = no
disable spoolss = yes
map to guest = bad user
[fleet]
path = $work/store
guest ok = yes
read only = no
force user = root
EOF2
  setsid /usr/sbin/smbd -s "$smb/smb.conf" --foreground --no-process-group --debug-stdout -d 0 >"$smb/smbd.out" 2>&1 &
  smbd_pid=$!
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.05
  done
  e_drive='\\127.0.0.1\fleet'
  smb_port=$port
fi

# The session of PC<I>.
session() { if [ "$own_names" -eq 1 ]; then echo "Daily$1"; else echo Daily; fi; }
winpath() { local p="$1"; echo "C:${p//\//\\}"; }
regstring() { local v="${1//\\/\\\\}"; echo "${v//\"/\\\"}"; }
now_us() { local t=${EPOCHREALTIME/./}; echo "$t"; }

# setup_computer I STORE: program folder, system root, sources of PC<I>.
setup_computer() {
  local i=$1 store=$2 pc="$work/pc$1"
  mkdir -p "$pc/program/sessions" "$pc/root" "$pc/src"
  cp "$build/engine/vek" "$pc/program/"
  local dir
  for dir in shared send mailbox cipher; do
    find "$build/$dir" -maxdepth 1 -name '*.so*' -exec cp -a {} "$pc/program/" \; 2>/dev/null || true
  done
  {
    printf 'REGEDIT4\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\SYSTEM\\Vek\\DosDevices]\r\n'
    printf '"C:"="/"\r\n'
    printf '"E:"="%s"\r\n\r\n' "$(regstring "$store")"
    if [ -n "$smb_port" ]; then
      printf '[HKEY_LOCAL_MACHINE\\SYSTEM\\Vek\\Smb]\r\n"Port"=dword:%08x\r\n\r\n' "$smb_port"
    fi
    printf '[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName]\r\n'
    printf '"ComputerName"="PC%s"\r\n\r\n' "$i"
    printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane Ltd.\\VEK - Vektorium\\1.90]\r\n'
    printf '"ChSes"="%s"\r\n\r\n' "$(regstring "$(winpath "$pc/program/sessions")")"
  } >"$pc/root/registry.reg"
  printf '[General]\r\nBackupDrive=E\r\nBackupPercent=100\r\nHistoryDays=30\r\n' >"$pc/program/sessions/sessions.vek"
  printf '[%s]\r\nItems Number=1\r\nItem1=%s\\*.*\r\nSub1=Yes\r\nKeep1=5\r\n' "$(session "$i")" "$(winpath "$pc/src")" \
    >>"$pc/program/sessions/sessions.vek"
  local f
  for ((f = 0; f < files; f++)); do
    mkdir -p "$pc/src/d$((f / 20))"
    head -c $((512 + (f * 37) % 4096)) /dev/urandom >"$pc/src/d$((f / 20))/f$f.dat"
  done
}

# change_tenth I: a tenth of PC<I>'s files get new contents and times.
change_tenth() {
  local pc="$work/pc$1" f
  for ((f = 0; f < files; f += 10)); do
    head -c 700 /dev/urandom >"$pc/src/d$((f / 20))/f$f.dat"
    touch -d "+$2 seconds" "$pc/src/d$((f / 20))/f$f.dat"
  done
}

# Processor time (user + system, seconds) of the finished children, from
# the output of `times` in FILE (run in this shell, not in a subshell).
children_cpu() {
  tail -1 "$1" | awk '{ split($1, u, "m"); split($2, s, "m"); printf "%.3f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }'
}

# fleet_run N LABEL: runs the session of PC1..PCN at once; prints the total
# time, the longest run, the number of runs that waited for the store, the
# processor time the runs used together and the spread of their start
# seconds (a run whose name was taken in its second by another computer's
# run waits for the next second).
fleet_run() {
  local n=$1 label=$2 i start end longest=0 waited=0 first_second=999999 last_second=0 pids=() cpu_before cpu_after
  times >"$work/times.before"
  cpu_before=$(children_cpu "$work/times.before")
  start=$(now_us)
  for ((i = 1; i <= n; i++)); do
    (
      s=$(now_us)
      VEK_SYSTEM_ROOT="$work/pc$i/root" "$work/pc$i/program/vek" "$(session "$i")" >/dev/null 2>&1
      e=$(now_us)
      echo $((e - s)) >"$work/pc$i/elapsed"
    ) &
    pids+=($!)
  done
  # Only the runs: a private smbd is a child of this shell too.
  wait "${pids[@]}"
  end=$(now_us)
  times >"$work/times.after"
  cpu_after=$(children_cpu "$work/times.after")
  for ((i = 1; i <= n; i++)); do
    local t
    t=$(cat "$work/pc$i/elapsed")
    [ "$t" -gt "$longest" ] && longest=$t
    local log
    log=$(ls -t "$work/pc$i/program/Logs/"*" $(session "$i").log" | head -1)
    grep -q 'Backup finished successfully!' "$log" || die "PC$i: $label run did not succeed ($log)"
    grep -q 'waiting until it ends' "$log" && waited=$((waited + 1))
    # The run's start second, from its log's name ("yyyy-mm-dd hhnnss ...").
    local hms second
    hms=$(basename "$log" | cut -c12-17)
    second=$((10#${hms:0:2} * 3600 + 10#${hms:2:2} * 60 + 10#${hms:4:2}))
    [ "$second" -lt "$first_second" ] && first_second=$second
    [ "$second" -gt "$last_second" ] && last_second=$second
  done
  printf '%-10s %4d %10.3f %12.3f %8d %10.3f %8d\n' "$label" "$n" "$(echo "scale=3; ($end - $start) / 1000000" | bc)" \
    "$(echo "scale=3; $longest / 1000000" | bc)" "$waited" "$(echo "$cpu_after - $cpu_before" | bc)" "$((last_second - first_second))"
}

printf '%-10s %4s %10s %12s %8s %10s %8s\n' "phase" "pcs" "total s" "longest s" "waited" "cpu s" "spread s"
for n in $sizes; do
  rm -rf "$work"/pc*
  mkdir -p "$work/store"
  find "$work/store" -mindepth 1 -delete
  for ((i = 1; i <= n; i++)); do setup_computer "$i" "$e_drive"; done
  sync
  fleet_run "$n" first
  for ((i = 1; i <= n; i++)); do change_tenth "$i" 100; done
  sync
  fleet_run "$n" changed
done
