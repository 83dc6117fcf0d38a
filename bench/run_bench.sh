#!/usr/bin/env bash
# Backup benchmark: `vek` beside rsync, cp -a and a bare metadata walk, on the
# same generated trees, warm cache. See bench/README.md for what each figure
# means.
#
# Usage: bench/run_bench.sh [--size tiny|quick|full] [--runs N]
#            [--scenarios tree,flat|million|nochange] [--files N] [--seed N]
#            [--build DIR | --program DIR] [--work DIR] [--keep] [--strict]
#            [--no-durable] [--no-fresh-fs] [--pause SECONDS] [--monitor]
#            [--trace strace|flushes|perf] [--trace-dir DIR]
#
#   --size       tree sizes (default full: 100,000 files in 2,000 folders
#                and a flat folder of 10,000 files)
#   --runs       cycles per scenario (default 7 at the quick size, 3 at the
#                full size, 1 at the tiny size); ratios are taken pair by
#                pair, and a phase that can be repeated on the same state
#                (no change) is, while its runs take under a second, until
#                the cycles give at least 7 pairs; without --runs, a
#                scenario whose 1 % changed run takes under a second runs
#                at least 7 cycles (a pair each)
#   --scenarios  comma-separated: tree, flat, million (the sustained run:
#                first backup and no change only), nochange (vek's no-change
#                run beside the walk on a tree of small files), and the
#                further scenarios of bench/README.md; default tree,flat
#   --files      files of the small-file trees of million and nochange, in
#                one folder per 100 files (default the million kind's count
#                at --size: 500, 100,000 or 1,000,000)
#   --build      build tree to install the product from (default ./build)
#   --program    an installed program folder whose programs to use (they
#                are copied into the work folder; the folder is not touched)
#   --work       folder for the trees and stores (default a new temp folder,
#                removed at the end unless --keep)
#   --strict     fail when vek's store does not hold what the run should
#                have stored (otherwise a warning)
#   --no-durable time rsync and cp -a without the flush of their volume
#                (sync -f) that by default ends their timed window, as vek
#                flushes its store volume once at the end of a run
#   --no-fresh-fs  write every tool's first backup into a folder of the work
#                volume instead of a new loop-mounted ext4 image of its own
#                (the default where we are root and have losetup); an idle
#                pause follows every large deletion instead
#   --pause      seconds of that pause (default 20)
#   --monitor    also time a no-change run with a monitor window listening
#                (bench/monitor_receiver.cc, built as vek_bench_monitor in
#                the build tree) and report what the status records cost
#   --trace      run every timed command under `strace -f -c -w` (system
#                calls: count and time spent in each), the same for the
#                flushes only (flushes: the other calls run at full speed,
#                and a durable peer's flush of its volume is timed too) or
#                `perf record -g` (where the processor time goes), and keep
#                one report per command; except with flushes, the times of
#                such a run are not figures to quote
#   --trace-dir  folder for those reports (default a new temp folder; it is
#                kept and named at the end)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
gen="/usr/bin/python3 $here/gen_tree.py"

size=full
runs=""
files=""
scenarios=tree,flat
seed=1
build="$repo/build"
program=""
work=""
keep=0
strict=0
durable=1
fresh_fs=1
pause=20
monitor=0
trace=""
trace_dir=""
runs_given=0

die() { echo "run_bench: $*" >&2; exit 1; }

while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=${2:?}; shift 2 ;;
    --runs) runs=${2:?}; runs_given=1; shift 2 ;;
    --scenarios) scenarios=${2:?}; shift 2 ;;
    --seed) seed=${2:?}; shift 2 ;;
    --files) files=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --program) program=${2:?}; shift 2 ;;
    --work) work=${2:?}; shift 2 ;;
    --keep) keep=1; shift ;;
    --strict) strict=1; shift ;;
    --durable) durable=1; shift ;;
    --no-durable) durable=0; shift ;;
    --no-fresh-fs) fresh_fs=0; shift ;;
    --pause) pause=${2:?}; shift 2 ;;
    --monitor) monitor=1; shift ;;
    --trace) trace=${2:?}; shift 2 ;;
    --trace-dir) trace_dir=${2:?}; shift 2 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown argument: $1" ;;
  esac
done
case "$size" in tiny|quick|full) ;; *) die "--size is tiny, quick or full" ;; esac
if [ -z "$runs" ]; then
  case "$size" in tiny) runs=1 ;; quick) runs=7 ;; full) runs=3 ;; esac
fi
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || die "--runs needs a positive number"
[[ "$pause" =~ ^[0-9]+$ ]] || die "--pause needs a number of seconds"
[ -z "$files" ] || [[ "$files" =~ ^[1-9][0-9]*$ ]] || die "--files needs a positive number"
case "$trace" in
  "") [ -z "$trace_dir" ] || die "--trace-dir needs --trace" ;;
  strace|perf) command -v "$trace" >/dev/null || die "--trace $trace: no $trace program" ;;
  flushes) command -v strace >/dev/null || die "--trace flushes: no strace program" ;;
  *) die "--trace is strace, flushes or perf" ;;
esac
if [ -n "$trace" ]; then
  [ -n "$trace_dir" ] || trace_dir=$(mktemp -d "${TMPDIR:-/tmp}/vek-bench-trace-XXXXXX")
  mkdir -p "$trace_dir"
  trace_dir=$(cd "$trace_dir" && pwd)
fi
for s in ${scenarios//,/ }; do
  case "$s" in tree|flat|million|nochange|restore|delete|ftp|smb|repair|guarantees) ;; *) die "unknown scenario: $s" ;; esac
done

have_rsync=0
command -v rsync >/dev/null && have_rsync=1
have_time=0
[ -x /usr/bin/time ] && have_time=1
monitor_program="$build/bench/vek_bench_monitor"
if [ "$monitor" -eq 1 ] && [ ! -x "$monitor_program" ]; then
  die "no $monitor_program (build the target vek_bench_monitor, or leave out --monitor)"
fi

# ---------------------------------------------------------------------------
# Work folder, program folder, system root.

if [ -z "$work" ]; then
  work=$(mktemp -d "${TMPDIR:-/tmp}/vek-bench-XXXXXX")
  made_work=1
else
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
  made_work=0
fi
# Removes folders. Deleting is slow where the file system discards freed
# blocks at once (a VM disk mounted with "discard" manages a few hundred
# files a second), so the files go in parallel batches first.
remove_tree() {
  local dir
  for dir in "$@"; do
    [ -e "$dir" ] || continue
    find "$dir" -type f -print0 | xargs -0 -r -P 8 -n 512 rm -f
    rm -rf "$dir"
  done
}

# Fresh volumes. A writer that follows a large deletion (by itself or by
# another tool) or a large release of cached pages runs 2 to 4 times slower
# on these machines while the kernel catches up, so each timed first backup
# gets a new, empty ext4 file system of its own: a sparse image under the
# work folder, formatted with its inode tables written out (no lazy
# initialisation running behind the tool) and loop-mounted on the tool's
# destination folder, all before the clock starts. Without loop mounts (not
# root, no losetup, or --no-fresh-fs) the destinations are folders of the
# work volume, and an idle pause follows every large deletion.
declare -A volume_device=() volume_image=()

# loop_mounts_work: whether a loop device can be attached and mounted here
# (a chroot or container may have no free loop device, or no right to mount).
loop_mounts_work() {
  local probe device ok=1
  probe=$(mktemp -d "${TMPDIR:-/tmp}/vek-loop-probe-XXXXXX") || return 1
  truncate -s 8M "$probe/img" &&
    mkfs.ext4 -F -q "$probe/img" >/dev/null 2>&1 &&
    mkdir "$probe/mnt" &&
    device=$(losetup -f --show "$probe/img" 2>/dev/null) && {
      mount "$device" "$probe/mnt" 2>/dev/null && umount "$probe/mnt" && ok=0
      losetup -d "$device" 2>/dev/null || true
    }
  rm -rf "$probe"
  return $ok
}

if [ "$fresh_fs" -eq 1 ]; then
  if [ "$(id -u)" -ne 0 ] || ! command -v losetup >/dev/null || ! command -v mkfs.ext4 >/dev/null; then
    echo "no loop mounts here (needs root, losetup and mkfs.ext4): an idle pause of $pause s follows each deletion instead"
    fresh_fs=0
  elif ! loop_mounts_work; then
    echo "no loop mounts here (no loop device could be attached and mounted): an idle pause of $pause s follows each deletion instead"
    fresh_fs=0
  fi
fi

# fresh_volume DIR BYTES INODES: a new empty file system mounted on DIR
# (any earlier one there is dropped first).
fresh_volume() {
  local dir=$1 bytes=$2 inodes=$3 image device
  drop_volume "$dir" keep
  remove_tree "$dir"
  mkdir -p "$dir" "$work/images"
  image="$work/images/${dir//\//_}.img"
  # The image is allocated once and reused: each timed tool gets a new file
  # system on blocks the work volume already holds, so none of them pays for
  # the work volume allocating the image's blocks or freeing the last one's
  # (on this kind of machine that made single runs 2-6 times slower). No
  # discard: it would punch the blocks out of the image again.
  if [ ! -f "$image" ] || [ "$(stat -c %s "$image")" != "$bytes" ]; then
    rm -f "$image"
    fallocate -l "$bytes" "$image" 2>/dev/null || truncate -s "$bytes" "$image"
  fi
  mkfs.ext4 -F -q -N "$inodes" -E lazy_itable_init=0,lazy_journal_init=0,nodiscard "$image" ||
    die "mkfs.ext4 $image failed"
  # Direct I/O to the image keeps its pages out of the cache a second time.
  device=$(losetup -f --show --direct-io=on "$image" 2>/dev/null || losetup -f --show "$image") ||
    die "losetup $image failed"
  volume_device[$dir]=$device
  volume_image[$dir]=$image
  mount "$device" "$dir" || die "mount $device on $dir failed"
  rmdir "$dir/lost+found" 2>/dev/null || true
}

# drop_volume DIR [keep]: unmounts what fresh_volume mounted on DIR and
# removes its image (with "keep" the image stays).
drop_volume() {
  local dir=$1
  [ -n "${volume_device[$dir]:-}" ] || return 0
  if mountpoint -q "$dir"; then umount "$dir" 2>/dev/null || umount -l "$dir" || true; fi
  losetup -d "${volume_device[$dir]}" 2>/dev/null || true
  [ "${2:-}" = keep ] || rm -f "${volume_image[$dir]}"
  unset "volume_device[$dir]" "volume_image[$dir]"
}

drop_volumes() {
  local dir
  for dir in "${!volume_device[@]}"; do drop_volume "$dir" "$@"; done
}

# settle: with no fresh volumes, an idle pause after a large deletion, so
# that the next timed tool does not pay for it.
settle() {
  [ "$fresh_fs" -eq 0 ] || return 0
  sync
  sleep "$pause"
}

cleanup() {
  # A test server of the network scenarios.
  if [ -n "${server_pid:-}" ]; then kill -- "-$server_pid" 2>/dev/null || kill "$server_pid" 2>/dev/null || true; fi
  # Volumes first: removing the work folder must never reach into a mount.
  if [ "$keep" -eq 0 ]; then drop_volumes; else drop_volumes keep; fi
  if [ "$keep" -eq 0 ]; then
    if [ "$made_work" -eq 1 ]; then remove_tree "$work"; else remove_tree "$work"/{program,root,src,drive,rsync,cp,m,images,srv,peer,ftppeer,restored}; fi
  else
    echo "Work folder kept: $work"
    if [ -d "$work/images" ]; then echo "The stores are in its images/ (mount -o loop IMAGE DIR)"; fi
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The runs get a program folder of their own (vek keeps its sessions, logs
# and markers below it): installed from the build tree, or the programs and
# libraries of the given folder copied, never that folder itself.
if [ -z "$program" ]; then
  [ -f "$build/CMakeCache.txt" ] || die "no build tree at $build (give --build or --program)"
  "${CMAKE:-cmake}" --install "$build" --prefix "$work/program" >/dev/null || die "cmake --install $build failed"
else
  [ -x "$program/vek" ] || die "no vek program in $program"
  mkdir -p "$work/program"
  find "$program" -maxdepth 1 -type f -exec cp -a {} "$work/program/" \;
fi
program="$work/program"
[ -x "$program/vek" ] || die "no vek program in $program"

# Windows form of a host path under the drive mapping "C:"="/".
winpath() { local p="$1"; echo "C:${p//\//\\}"; }
# A registry string: "\" and the double quote escaped.
regstring() { local v="${1//\\/\\\\}"; echo "${v//\"/\\\"}"; }

export VEK_SYSTEM_ROOT="$work/root"
mkdir -p "$VEK_SYSTEM_ROOT" "$work/drive" "$work/src" "$work/m"
sessions="$program/sessions"
mkdir -p "$sessions"
# write_registry [KEYS]: the drive table, the sessions folder and further
# keys (the SMB port of the private server), CRLF-terminated.
write_registry() {
  {
    printf 'REGEDIT4\r\n\r\n'
    printf '[HKEY_LOCAL_MACHINE\\SYSTEM\\Vek\\DosDevices]\r\n'
    printf '"C:"="/"\r\n'
    printf '"E:"="%s"\r\n\r\n' "$(regstring "$work/drive")"
    printf '[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quorvane Ltd.\\VEK - Vektorium\\1.90]\r\n'
    printf '"ChSes"="%s"\r\n\r\n' "$(regstring "$(winpath "$sessions")")"
    printf '%s' "${1:-}"
  } >"$VEK_SYSTEM_ROOT/registry.reg"
}
write_registry

# One session per tree. Keep 5 moves every replaced or deleted copy into the
# run's History folder, the semantics of rsync --backup --backup-dir; no file
# changes twice within one benchmark, so nothing is ever trimmed.
# BackupPercent 100: a benchmark should not stop because the disk is full-ish.
# write_sessions [GENERAL [SECTIONS]]: further [General] lines and further
# sections (a restore request, a network session), CRLF-terminated.
write_sessions() {
  {
    printf '[General]\r\nBackupDrive=E\r\nBackupPercent=100\r\n%s' "${1:-}"
    for s in tree flat million nochange restore delete repair ballast probe; do
      printf '[Bench_%s]\r\nItems Number=1\r\nItem1=%s\\*.*\r\nSub1=Yes\r\nKeep1=5\r\n' \
        "$s" "$(winpath "$work/src/$s")"
    done
    printf '%s' "${2:-}"
  } >"$sessions/sessions.vek"
}
write_sessions

# ---------------------------------------------------------------------------
# Timing. Each measured command runs under /usr/bin/time -v (peak memory);
# its wall time comes from the shell's microsecond clock around it.

results="$work/m/results"
: >"$results"

now_us() { local t=${EPOCHREALTIME/./}; echo "$t"; }

# measure SCENARIO PHASE TOOL COMMAND... : appends "scenario phase tool
# pair seconds peak_kb cpu_seconds load user_seconds system_seconds" to the
# results. `pair` names the
# pair the run belongs to (cycle.repeat, from `pair`, set by the callers):
# the commands a ratio compares are timed one right after the other under the same pair
# name, and the ratio is taken pair by pair. `cpu_seconds` is the processor
# time of the command and its threads and children (user and system, from
# GNU time; the flush below is not in it): unlike the wall time it hardly
# depends on how busy the machine is; `user_seconds` and `system_seconds`
# are its two parts. `load` is the one-minute load average when the command
# started (the machine is shared). With `flush` set
# to a folder, the timed window also takes a flush of that folder's file
# system (sync -f) after the command, as vek flushes its store volume before
# it ends.
flush=""
pair="1.1"
measure() {
  local scenario=$1 phase=$2 tool=$3; shift 3
  local memfile="$work/m/time.txt" start end peak="-" cpu="-" user="-" system="-" load
  local report=""
  if [ -n "$trace" ]; then
    report="$trace_dir/$scenario.$phase.${tool// /_}.$pair"
    case "$trace" in
      strace) set -- strace -f -c -w -o "$report.txt" "$@" ;;
      flushes) set -- strace -f -c -w --seccomp-bpf -e trace=fsync,fdatasync,syncfs,sync,sync_file_range \
                 -o "$report.txt" "$@" ;;
      perf) set -- perf record -q -g -F 499 -o "$report.data" -- "$@" ;;
    esac
  fi
  # Nothing written before counts: the previous steps' writes reach the
  # disk first (vek's own flush would otherwise pay for them).
  sync
  read -r load _ </proc/loadavg
  start=$(now_us)
  if [ "$have_time" -eq 1 ]; then
    /usr/bin/time -v -o "$memfile" "$@" >/dev/null 2>"$work/m/out.txt" || { cat "$work/m/out.txt" >&2; die "$tool failed"; }
  else
    "$@" >/dev/null 2>"$work/m/out.txt" || { cat "$work/m/out.txt" >&2; die "$tool failed"; }
  fi
  if [ -n "$flush" ]; then
    local flushed
    flushed=$(now_us)
    sync -f "$flush"
    if [ -n "$report" ]; then
      awk -v a="$flushed" -v b="$(now_us)" 'BEGIN {printf "sync -f of the destination volume after the command: %.4f s\n", (b - a) / 1e6}' >>"$report.txt"
    fi
  fi
  end=$(now_us)
  if [ "$have_time" -eq 1 ]; then
    peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$memfile")
    user=$(awk -F': ' '/User time/ {printf "%.3f", $2}' "$memfile")
    system=$(awk -F': ' '/System time/ {printf "%.3f", $2}' "$memfile")
    cpu=$(awk -v u="$user" -v s="$system" 'BEGIN {printf "%.3f", u + s}')
  fi
  last_seconds=$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", (b - a) / 1e6}')
  printf '%s %s %s %s %s %s %s %s %s %s\n' "$scenario" "$phase" "$tool" "$pair" "$last_seconds" "$peak" "$cpu" "$load" \
    "$user" "$system" >>"$results"
  if [ "$trace" = perf ]; then
    # The reports only: the samples' file grows large. The shares per
    # program or library first, then per function.
    { perf report -i "$report.data" --no-children -g none --sort dso --stdio 2>/dev/null
      perf report -i "$report.data" --no-children -g none --percent-limit 0.5 --sort dso,symbol --stdio 2>/dev/null
    } | sed 's/ *$//' >"$report.txt" || true
    rm -f "$report.data"
  fi
}

# Pairs of sub-second phases: a phase that can be run again on the same
# state (no change, restore) is repeated within a cycle until the cycles
# together give at least this many pairs, as long as its runs take under a
# second.
min_pairs=7
# repeats_wanted: how many pairs each cycle gives a repeatable phase whose
# first run took `last_seconds`.
repeats_wanted() {
  if awk -v s="$last_seconds" 'BEGIN { exit !(s < 1) }'; then
    echo $(((min_pairs + runs - 1) / runs))
  else
    echo 1
  fi
}

# The metadata walk: every entry's time and size, as a backup tool's scan
# needs them and no more.
walk=(find "" -printf '%T@ %s\n')
walk_of() { walk[1]=$1; }

# A run is named after its start second: two runs of one session started in
# the same second would share a log and a History folder. Wait for the next
# second after the previous vek run's start.
last_vek_second=0
next_second() {
  while [ "$(date +%s)" -le "$last_vek_second" ]; do sleep 0.05; done
  last_vek_second=$(date +%s)
}

# Files a vek run left in the store, for the sanity check: current copies,
# ghosts and earlier versions.
count_files() { [ -d "$1" ] || { echo 0; return; }; find "$1" -type f "${@:2}" | wc -l; }
store_counts() {
  local current="$work/drive/Backup/Current" history="$work/drive/Backup/History"
  echo "$(count_files "$current" ! -name '-=DELETED=-*') $(count_files "$current" -name '-=DELETED=-*')" \
       "$(count_files "$history")"
}

warnings=0
check() {
  local what=$1 got=$2 want=$3
  if [ "$got" != "$want" ]; then
    echo "  check: $what: vek's store has $got, expected $want" >&2
    warnings=$((warnings + 1))
  fi
}

# The store's Current copy of a source folder (host path): the computer's
# folder, then the drive letter and the path below it.
current_copy() {
  local found
  for found in "$work/drive/Backup/Current"/*/C"$1"; do
    [ -d "$found" ] && { echo "$found"; return; }
  done
  echo "$work/drive/Backup/Current/-/C$1"
}

# A sorted list of a tree: every folder's relative path, every file's
# relative path, size and modification time; ghosts left out.
tree_list() {
  [ -d "$1" ] || return 0
  (cd "$1" && find . -mindepth 1 ! -name '-=DELETED=-*' \( -type d -printf 'd %P\n' -o -printf 'f %P %s %T@\n' \)) |
    LC_ALL=C sort
}

# check_same WHAT COPY SOURCE: the copy holds exactly the source's folders
# and files, with the same sizes, modification times and bytes (ghosts of
# deleted files aside).
check_same() {
  local what=$1 copy=$2 source=$3 differences
  differences=$(diff <(tree_list "$source") <(tree_list "$copy") | grep -c '^[<>]' || true)
  if [ "$differences" -eq 0 ]; then
    differences=$(diff -rq --exclude='-=DELETED=-*' "$source" "$copy" 2>&1 | wc -l || true)
  fi
  if [ "$differences" -ne 0 ]; then
    echo "  check: $what: $copy differs from $source ($differences line(s) of names, sizes, times or contents)" >&2
    diff <(tree_list "$source") <(tree_list "$copy") | head -5 >&2 || true
    warnings=$((warnings + 1))
  fi
}

# Everything a previous cycle left: stores, logs, run history, markers.
reset_outputs() {
  if [ "$fresh_fs" -eq 1 ]; then
    drop_volumes keep
  else
    remove_tree "$work/drive/Backup" "$work/rsync" "$work/cp" "$work/restored" "$work/peer" "$work/ftppeer"
  fi
  remove_tree "$program/Logs" "$program/Messages"
  rm -f "$sessions/histories.vek"
  mkdir -p "$work/drive" "$work/rsync" "$work/cp"
  settle
}

# volume_for FILES FOLDERS BYTES: image bytes and inodes for a volume that takes
# a tree of these figures about twice (copies, versions, indexes).
volume_for() {
  local files=$1 folders=$2 bytes=$3
  vol_bytes=$(((bytes + files * 4096) * 2 + 512 * 1048576))
  vol_inodes=$((files * 3 + folders * 4 + 65536))
}

# The destinations of the first backups, each on a fresh volume when there
# are fresh volumes.
fresh_destinations() {
  local dir
  if [ "$fresh_fs" -eq 1 ]; then
    for dir in "$@"; do fresh_volume "$dir" "$vol_bytes" "$vol_inodes"; done
  fi
  mkdir -p "$@"
}

# small_file_counts: the generator's counts for a tree of small files of
# --files files (one folder per 100), or nothing for the size's own.
small_file_counts() {
  [ -n "$files" ] || return 0
  local folders=$((files / 100))
  [ "$folders" -gt 0 ] || folders=1
  echo --files "$files" --folders "$folders"
}

# ---------------------------------------------------------------------------
# One scenario: a source tree, then per run a cycle of first backup, no
# change and (except for the sustained run) 1 % changed + 100 deleted, each
# tool on its own fresh store made by its own first backup.

run_scenario() {
  local scenario=$1 kind=$1 src="$work/src/$1"
  local -A fig
  local counts=()
  [ "$kind" = million ] && counts=($(small_file_counts))
  while IFS='=' read -r k v; do fig[$k]=$v; done < <($gen describe --kind "$kind" "${counts[@]}" --size "$size" --seed "$seed")
  echo "== $scenario: ${fig[files]} files in ${fig[folders]} folder(s)," \
       "$(awk -v b="${fig[bytes]}" 'BEGIN {printf "%.2f MB", b / 1048576}'), seed $seed; $runs run(s)"

  remove_tree "$src"
  pair="1.1"
  step "$scenario" source gen_tree $gen create --kind "$kind" "${counts[@]}" --size "$size" --seed "$seed" "$src"
  walk_of "$src"
  step "$scenario" warm-up walk "${walk[@]}"
  volume_for "${fig[files]}" "${fig[folders]}" "${fig[bytes]}"

  # rsync PHASE NAME: rsync on the tree as it stands, what it replaces or
  # deletes going into the backup folder NAME-<run>.
  rsync_run() {
    if [ "$have_rsync" -eq 1 ]; then
      [ "$durable" -eq 1 ] && flush="$work/rsync"
      measure "$scenario" "$1" rsync rsync -a --delete --backup --backup-dir="$work/rsync/History/$2-$r" \
        "$src/" "$work/rsync/dest/"
      flush=""
    fi
  }

  local r cycles=$runs
  for ((r = 1; r <= cycles; r++)); do
    pair="$r.1"
    reset_outputs
    fresh_destinations "$work/drive" "$work/rsync" "$work/cp"
    mkdir -p "$work/rsync/History"

    # First backup. Each tool writes the whole tree once more into the page
    # cache, and a later writer pays for reclaiming what earlier ones left:
    # the order of the three tools turns with every run, so that each takes
    # each place as often as the others (with 3 runs, once).
    local tools=("cp -a" rsync vek) t
    for ((t = 0; t < 3; t++)); do
      case "${tools[$(((t + r - 1) % 3))]}" in
        "cp -a")
          [ "$durable" -eq 1 ] && flush="$work/cp"
          measure "$scenario" first "cp -a" cp -a "$src" "$work/cp/$scenario"
          flush=""
          # On a fresh volume the copy stays until the cycle ends: nobody
          # is timed right after its deletion.
          if [ "$fresh_fs" -eq 0 ]; then remove_tree "$work/cp/$scenario"; settle; fi
          ;;
        rsync) rsync_run first first ;;
        vek)
          next_second
          measure "$scenario" first vek "$program/vek" "Bench_$scenario"
          read -r stored ghosts versions < <(store_counts)
          check "$scenario run $r first backup: files" "$stored" "${fig[files]}"
          check_same "$scenario run $r first backup" "$(current_copy "$src")" "$src"
          ;;
      esac
    done

    # No change (rsync and vek take turns at going first), repeated while
    # sub-second until the cycles give `min_pairs` pairs.
    local k reps=1
    for ((k = 1; k <= reps; k++)); do
      pair="$r.$k"
      measure "$scenario" nochange walk "${walk[@]}"
      [ $(((r + k) % 2)) -eq 0 ] && rsync_run nochange same
      next_second
      measure "$scenario" nochange vek "$program/vek" "Bench_$scenario"
      [ "$k" -eq 1 ] && reps=$(repeats_wanted)
      read -r stored ghosts versions < <(store_counts)
      check "$scenario run $r.$k no change: versions" "$versions" 0
      [ $(((r + k) % 2)) -eq 1 ] && rsync_run nochange same
    done
    pair="$r.1"

    # No change again, with a monitor window taking every status record.
    if [ "$monitor" -eq 1 ]; then
      local ready="$work/m/monitor.ready" monitor_pid records
      rm -f "$ready"
      "$monitor_program" "$ready" >"$work/m/monitor.out" 2>&1 &
      monitor_pid=$!
      while [ ! -e "$ready" ]; do
        kill -0 "$monitor_pid" 2>/dev/null || die "the monitor window did not start: $(cat "$work/m/monitor.out")"
        sleep 0.05
      done
      next_second
      measure "$scenario" nochange "vek+monitor" "$program/vek" "Bench_$scenario"
      kill -TERM "$monitor_pid"
      wait "$monitor_pid" || true
      records=$(tail -n 1 "$work/m/monitor.out")
      echo "  run $r: the monitor took $records status record(s)"
      read -r stored ghosts versions < <(store_counts)
      check "$scenario run $r no change with a monitor: versions" "$versions" 0
    fi

    # 1 % changed + 100 deleted, then the source is put back for the next run.
    if [ "$scenario" != million ]; then
      step "$scenario" mutate gen_tree $gen mutate --kind "$kind" --size "$size" --seed "$seed" "$src"
      [ $((r % 2)) -eq 1 ] && rsync_run changed changed
      next_second
      measure "$scenario" changed vek "$program/vek" "Bench_$scenario"
      # The changed run alters the store, so it gives one pair a cycle:
      # while it takes under a second, the cycles go on to `min_pairs`.
      if [ "$runs_given" -eq 0 ] && [ "$r" -eq 1 ] && [ "$cycles" -lt "$min_pairs" ] &&
         awk -v s="$last_seconds" 'BEGIN { exit !(s < 1) }'; then
        cycles=$min_pairs
        echo "  1 % changed takes under a second: $cycles cycles"
      fi
      read -r stored ghosts versions < <(store_counts)
      check "$scenario run $r 1 % changed: versions" "$versions" $((fig[changed] + fig[deleted]))
      check "$scenario run $r 1 % changed: ghosts" "$ghosts" "${fig[deleted]}"
      check_same "$scenario run $r 1 % changed" "$(current_copy "$src")" "$src"
      [ $((r % 2)) -eq 0 ] && rsync_run changed changed
      step "$scenario" put-back gen_tree $gen restore --kind "$kind" --size "$size" --seed "$seed" "$src"
    fi
  done
  # With --keep the last run's stores, logs and source stay for a look.
  if [ "$keep" -eq 0 ]; then
    reset_outputs
    remove_tree "$src"
  fi
  report "$scenario"
}

# ---------------------------------------------------------------------------
# Further scenarios, each beside a peer that does the same work the plainest
# way. None is in the default list.

# describe_tree KIND [gen_tree options]: the figures into the array `fig`.
describe_tree() {
  fig=()
  while IFS='=' read -r k v; do fig[$k]=$v; done < <($gen describe --kind "$@" --size "$size" --seed "$seed")
}

# vek_timed SCENARIO PHASE SESSION: a vek run that prepares a store (no
# peer), timed all the same: every phase the script runs shows in the
# table of all phases at the end. Its exit code must be 0.
vek_timed() {
  local scenario=$1 phase=$2; shift 2
  next_second
  measure "$scenario" "$phase" vek "$program/vek" "$@"
}

# record SCENARIO PHASE TOOL START_US: appends a step timed by hand (from
# START_US, taken with now_us, to now) to the results.
record() {
  local load
  read -r load _ </proc/loadavg
  printf '%s %s %s %s %s - - %s - -\n' "$1" "$2" "$3" "$pair" \
    "$(awk -v a="$4" -v b="$(now_us)" 'BEGIN {printf "%.4f", (b - a) / 1e6}')" "$load" >>"$results"
}

# step SCENARIO PHASE TOOL COMMAND...: a preparing step (a tree made,
# mutated or put back, a cache warmed), timed by hand into the results like
# everything else the script runs; its output is dropped.
step() {
  local started
  started=$(now_us)
  "${@:4}" >/dev/null || die "$3 ($1 $2) failed"
  record "$1" "$2" "$3" "$started"
}

# The Windows form of a host path below the store drive E:.
store_winpath() {
  local p=${1#"$work/drive/"}
  echo "E:\\${p//\//\\}"
}

# turn_order RUN A B: `order` is A, B in odd runs and B, A in even runs, so
# that vek and its peer each go first as often as the other.
turn_order() {
  order=("$2" "$3")
  if [ $(($1 % 2)) -eq 0 ]; then order=("$3" "$2"); fi
}

# Restore: the whole tree out of the store's Current tree into a new folder
# (a VEK_Restore request: not to the original place, without the full path,
# overwriting), beside cp -a of the store's Current copy. Both targets are
# fresh volumes; vek's restore does not flush, so with durable peers both
# get the flush of their target volume in their timed window.
run_restore() {
  local scenario=restore src="$work/src/restore" copy target r
  local -A fig
  describe_tree tree
  echo "== restore: ${fig[files]} files in ${fig[folders]} folder(s), $(awk -v b="${fig[bytes]}" 'BEGIN {printf "%.2f MB", b / 1048576}'); $runs run(s)"
  remove_tree "$src"
  step restore source gen_tree $gen create --kind tree --size "$size" --seed "$seed" "$src"
  volume_for "${fig[files]}" "${fig[folders]}" "${fig[bytes]}"
  for ((r = 1; r <= runs; r++)); do
    pair="$r.1"
    reset_outputs
    remove_tree "$work/restored"
    fresh_destinations "$work/drive"
    write_sessions
    vek_timed restore backup Bench_restore
    copy=$(current_copy "$src")
    check_same "restore run $r backup" "$copy" "$src"
    fresh_destinations "$work/restored" "$work/cp"
    local request
    printf -v request '[VEK_Restore]\r\nOriginal_Location=0\r\nFull_Path=0\r\nNew_Location=%s\r\nDuplicate=1\r\nItems_Number=1\r\nItem1=%s\\\r\n' \
      "$(winpath "$work/restored")" "$(store_winpath "$copy")"
    write_sessions "" "$request"
    find "$copy" -printf '%T@ %s\n' >/dev/null  # the store's tree warm, as for the source elsewhere
    local order t
    turn_order "$r" vek "cp -a"
    for t in "${order[@]}"; do
      if [ "$t" = vek ]; then
        [ "$durable" -eq 1 ] && flush="$work/restored"
        next_second
        measure restore restore vek "$program/vek" VEK_Restore
        flush=""
        target="$work/restored/$(basename "$src")"
        [ -d "$target" ] || target="$work/restored"
        check_same "restore run $r restored tree" "$target" "$src"
      else
        [ "$durable" -eq 1 ] && flush="$work/cp"
        measure restore restore "cp -a" cp -a "$copy" "$work/cp/restore"
        flush=""
      fi
    done
    write_sessions
  done
  if [ "$keep" -eq 0 ]; then reset_outputs; remove_tree "$src" "$work/restored"; fi
  report_table restore "restore:whole tree restored" vek "cp -a"
  ratio_lines "restore vek/cp -a" restore restore vek "cp -a"
  echo
}

# Clean-up: "VEK_Delete" on a store with 30 History runs of the tree, one a
# day (a first backup, then 30 runs that each change another 1 % of the
# files, the clock set back with faketime), with HistoryDays=15: the 15
# oldest runs expire. The peer: rm -rf of those runs' History folders and a
# walk of the store, on a copy of the same store.
run_delete() {
  local scenario=delete src="$work/src/delete" r k expired history
  local -A fig
  command -v faketime >/dev/null || { echo "== delete: skipped (no faketime: package faketime)"; return; }
  describe_tree tree
  echo "== delete: ${fig[files]} files in ${fig[folders]} folder(s), 30 History runs of 1 % each, half expiring; $runs run(s)"
  volume_for "${fig[files]}" "${fig[folders]}" "${fig[bytes]}"
  # faketime: the clock only; file times stay real.
  local fake=(env NO_FAKE_STAT=1 DONT_FAKE_MONOTONIC=1 faketime)
  for ((r = 1; r <= runs; r++)); do
    pair="$r.1"
    reset_outputs
    remove_tree "$src"
    local started
    started=$(now_us)
    $gen create --kind tree --size "$size" --seed "$seed" "$src"
    record delete store-source gen_tree "$started"
    fresh_destinations "$work/drive"
    write_sessions
    # The self-backup of the program folder that every clean-up run starts
    # with, once before the store's runs, so the timed run copies only what
    # changed in the program folder since (the run logs).
    measure delete store-first-cleanup vek \
      "${fake[@]}" "$(date -d '-32 days' '+%Y-%m-%d 12:00:00')" "$program/vek" VEK_Delete
    started=$(now_us)
    for ((k = 31; k >= 1; k--)); do
      [ "$k" -lt 31 ] && $gen mutate --kind tree --size "$size" --seed "$seed" --round $((31 - k)) "$src"
      "${fake[@]}" "$(date -d "-$k days" '+%Y-%m-%d 12:00:00')" "$program/vek" Bench_delete >"$work/m/out.txt" 2>&1 ||
        { cat "$work/m/out.txt" >&2; die "vek Bench_delete at day -$k failed"; }
    done
    record delete store-31-runs vek "$started"
    history="$work/drive/Backup/History"
    check "delete run $r: History runs" "$(find "$history" -mindepth 1 -maxdepth 1 -name '* Bench_delete' | wc -l)" 30
    # The expired runs, by the date in their names: older than 15 days.
    local limit
    limit=$(date -d '-15 days' '+%Y-%m-%d')
    expired=()
    for k in "$history"/*" Bench_delete"; do
      [[ "$(basename "$k")" < "$limit" ]] && expired+=("$work/peer/Backup/History/$(basename "$k")")
    done
    # The peer's copy of the store, on a volume of its own.
    fresh_destinations "$work/peer"
    measure delete store-peer-copy "cp -a" cp -a "$work/drive/Backup" "$work/peer/Backup"
    write_sessions $'HistoryDays=15\r\n'
    local order t
    turn_order "$r" vek peer
    for t in "${order[@]}"; do
      if [ "$t" = vek ]; then
        next_second
        measure delete delete vek "$program/vek" VEK_Delete
      else
        [ "$durable" -eq 1 ] && flush="$work/peer"
        measure delete delete "rm+walk" bash -c 'rm -rf "${@:2}" && find "$1" -printf "%T@ %s\n" >/dev/null' \
          - "$work/peer/Backup" "${expired[@]}"
        flush=""
      fi
    done
    check "delete run $r: History runs left" "$(find "$history" -mindepth 1 -maxdepth 1 -name '* Bench_delete' | wc -l)" \
      "$(find "$work/peer/Backup/History" -mindepth 1 -maxdepth 1 -name '* Bench_delete' | wc -l)"
    check_same "delete run $r" "$(current_copy "$src")" "$src"
    write_sessions
  done
  if [ "$keep" -eq 0 ]; then reset_outputs; remove_tree "$src" "$work/peer"; fi
  echo "  expired: ${#expired[@]} of 30 History runs"
  report_table delete "delete:clean-up of 30 runs" vek "rm+walk"
  ratio_lines "clean-up vek/(rm -rf + walk)" delete delete vek "rm+walk"
  echo
}

# Network trees: 10,000 small files in 100 folders (200 in 10 at the tiny
# size).
network_tree() {
  net_files=10000 net_folders=100
  [ "$size" = tiny ] && net_files=200 net_folders=10
  remove_tree "$1"
  mkdir -p "$(dirname "$1")"
  step "$scenario" source gen_tree $gen create --kind million --files "$net_files" --folders "$net_folders" "$1"
}

# waits until 127.0.0.1:PORT accepts connections.
wait_port() {
  local i
  for i in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# FTP: a session of the network tree on a local pyftpdlib server (the
# anonymous login, read only): its first backup and a no-change run, each
# beside the plainest client doing the same over one connection
# (bench/ftp_peer.py on Python's ftplib: every folder listed and every file
# fetched, or every folder listed). curl's command-line tool is no fair
# peer here: it loses the same seconds after passive-mode replies as
# libcurl's easy interface did in vek (17 one-second waits in 500 files on
# this server). vek runs with VEK_FTP_STATS set and reports how it waited;
# a stalled wait (a second of waiting with nothing to wait for) is a check
# failure.
server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then kill -- "-$server_pid" 2>/dev/null || kill "$server_pid" 2>/dev/null || true; fi
  server_pid=""
}

# ftp_waits PHASE: the wait counts of the vek run just timed (its standard
# error), kept for the report; stalled waits are a check failure.
ftp_waits() {
  local line stalled
  line=$(grep -o 'ftp waits: .*' "$work/m/out.txt" | tail -1 || true)
  if [ -z "$line" ]; then
    echo "$1 $pair operations=- waits=- unwatched=- longest_unwatched_ms=- stalled=-" >>"$work/m/ftp_waits"
    return
  fi
  echo "$1 $pair ${line#ftp waits: }" >>"$work/m/ftp_waits"
  stalled=$(sed -n 's/.*stalled=\([0-9]*\).*/\1/p' <<<"$line")
  check "ftp $1 $pair: stalled waits" "$stalled" 0
}

run_ftp() {
  local scenario=ftp root="$work/srv/ftp" port r peer="/usr/bin/python3 $here/ftp_peer.py"
  /usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null || { echo "== ftp: skipped (no python3-pyftpdlib)"; return; }
  network_tree "$root/tree"
  echo "== ftp: first backup and no change of $net_files files in $net_folders folders on 127.0.0.1; $runs run(s)"
  setsid /usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p 0 -d "$root" >"$work/m/ftpd.log" 2>&1 &
  server_pid=$!
  for r in $(seq 100); do
    port=$(sed -n 's/.*starting FTP server on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/m/ftpd.log" | head -1)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] && wait_port "$port" || die "the FTP server did not start: $(cat "$work/m/ftpd.log")"
  volume_for "$net_files" "$net_folders" $((net_files * 4096))
  : >"$work/m/ftp_waits"
  local session
  printf -v session '[Bench_ftp]\r\nFTPHost=127.0.0.1:%s\r\nAccount1=anonymous\r\nItems Number=1\r\nItem1=/tree/*.*\r\nSub1=Yes\r\nKeep1=5\r\n' "$port"
  for ((r = 1; r <= runs; r++)); do
    pair="$r.1"
    reset_outputs
    fresh_destinations "$work/drive" "$work/ftppeer"
    write_sessions "" "$session"
    local order t k reps=1
    turn_order "$r" vek peer
    for t in "${order[@]}"; do
      if [ "$t" = vek ]; then
        next_second
        VEK_FTP_STATS=1 TZ=UTC measure ftp first vek "$program/vek" Bench_ftp
        ftp_waits first
        check "ftp run $r first backup: files" "$(count_files "$work/drive/Backup/Current")" "$net_files"
      else
        [ "$durable" -eq 1 ] && flush="$work/ftppeer"
        measure ftp first "ftplib get" $peer fetch 127.0.0.1 "$port" /tree "$work/ftppeer/tree"
        flush=""
        check "ftp run $r: files fetched by the peer" "$(count_files "$work/ftppeer/tree")" "$net_files"
      fi
    done
    for ((k = 1; k <= reps; k++)); do
      pair="$r.$k"
      turn_order $((r + k - 1)) vek peer
      for t in "${order[@]}"; do
        if [ "$t" = vek ]; then
          next_second
          VEK_FTP_STATS=1 TZ=UTC measure ftp nochange vek "$program/vek" Bench_ftp
          [ "$k" -eq 1 ] && reps=$(repeats_wanted)
          ftp_waits nochange
          read -r stored ghosts versions < <(store_counts)
          check "ftp run $r.$k no change: versions" "$versions" 0
        else
          measure ftp nochange "ftplib ls" $peer list 127.0.0.1 "$port" /tree
        fi
      done
    done
  done
  check "ftp: folders listed by the peer" "$($peer list 127.0.0.1 "$port" /tree)" "folders=$net_folders files=$net_files"
  stop_server
  write_sessions
  if [ "$keep" -eq 0 ]; then reset_outputs; remove_tree "$root" "$work/ftppeer"; fi
  report_table ftp "first:first backup over FTP" vek "ftplib get"
  report_table ftp "nochange:no change over FTP" vek "ftplib ls"
  ratio_lines "FTP first backup vek/ftplib get" ftp first vek "ftplib get"
  ratio_lines "FTP no change vek/ftplib ls" ftp nochange vek "ftplib ls"
  echo "vek's waits for the server per run (phase pair: libcurl operations, waits, waits with no socket"
  echo "to watch and the longest of them, stalled waits):"
  sed 's/^/  /' "$work/m/ftp_waits"
  echo
}

# SMB: a no-change session of the tree on a private smbd on 127.0.0.1 (a
# guest share, read only), beside a recursive listing of the same tree with
# `smbclient -c 'recurse; ls'`. With strace at hand, one more untimed run
# counts the requests vek sends (socket writes): one listing per folder and
# none per file keeps that a small multiple of the folder count.
run_smb() {
  local scenario=smb root="$work/srv/smb" port r conf="$work/srv/smb.conf"
  if [ "$(id -u)" -ne 0 ] || ! command -v smbd >/dev/null || ! command -v smbclient >/dev/null; then
    echo "== smb: skipped (needs root, smbd and smbclient: packages samba and smbclient)"
    return
  fi
  network_tree "$root/tree"
  echo "== smb: a no-change session of $net_files files in $net_folders folders on 127.0.0.1; $runs run(s)"
  mkdir -p "$work/srv/smbd"/{lock,state,cache,pid,private,ncalrpc}
  port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  local d="$work/srv/smbd"
  cat >"$conf" <<CONF
[global]
smb ports = $port
interfaces = lo
bind interfaces only = yes
disable netbios = yes
lock directory = $d/lock
state directory = $d/state
cache directory = $d/cache
pid directory = $d/pid
private dir = $d/private
ncalrpc dir = $d/ncalrpc
log file = $d/log.smbd
passdb backend = tdbsam:$d/private/passdb.tdb
load printers = no
disable spoolss = yes
map to guest = bad user
[data]
path = $root
guest ok = yes
read only = yes
force user = root
CONF
  setsid smbd -s "$conf" --foreground --no-process-group -d 0 >"$d/smbd.out" 2>&1 &
  server_pid=$!
  wait_port "$port" || die "smbd did not start: $(cat "$d/smbd.out")"
  local port_key
  printf -v port_key '[HKEY_LOCAL_MACHINE\\SYSTEM\\Vek\\Smb]\r\n"Port"=dword:%08x\r\n\r\n' "$port"
  write_registry "$port_key"
  volume_for "$net_files" "$net_folders" $((net_files * 4096))
  local session lister=(smbclient "//127.0.0.1/data" -p "$port" -N -s "$conf" -c 'cd tree; recurse; ls')
  printf -v session '[Bench_smb]\r\nItems Number=1\r\nItem1=\\\\127.0.0.1\\data\\tree\\*.*\r\nSub1=Yes\r\nKeep1=5\r\n'
  for ((r = 1; r <= runs; r++)); do
    pair="$r.1"
    reset_outputs
    fresh_destinations "$work/drive"
    write_sessions "" "$session"
    vek_timed smb first Bench_smb
    check "smb run $r first backup: files" "$(count_files "$work/drive/Backup/Current")" "$net_files"
    # The first no-change run on a new store writes the listing records of
    # its folders (once they have been left alone for a moment); the later
    # ones are the runs a store sees day after day.
    sleep 2.1
    vek_timed smb records Bench_smb
    local order t k reps=1
    for ((k = 1; k <= reps; k++)); do
      pair="$r.$k"
      turn_order $((r + k - 1)) vek smbclient
      for t in "${order[@]}"; do
        if [ "$t" = vek ]; then
          next_second
          measure smb nochange vek "$program/vek" Bench_smb
          [ "$k" -eq 1 ] && reps=$(repeats_wanted)
          read -r stored ghosts versions < <(store_counts)
          check "smb run $r.$k no change: versions" "$versions" 0
        else
          measure smb nochange "smbclient ls" "${lister[@]}"
        fi
      done
    done
  done
  check "smb: files listed by smbclient" "$("${lister[@]}" 2>/dev/null | grep -c ' f[0-9]\{7\}\.' || true)" "$net_files"
  local sends=""
  if command -v strace >/dev/null; then
    next_second
    strace -f -qq -e trace=writev,sendmsg,sendto -o "$work/m/smb.trace" "$program/vek" Bench_smb >/dev/null 2>&1 || true
    sends=$(grep -c -E 'writev|sendmsg|sendto' "$work/m/smb.trace" || true)
  fi
  stop_server
  write_registry
  write_sessions
  if [ "$keep" -eq 0 ]; then reset_outputs; remove_tree "$work/srv"; fi
  report_table smb "nochange:no change over SMB" vek "smbclient ls"
  ratio_lines "SMB no change vek/smbclient ls" smb nochange vek "smbclient ls"
  [ -z "$sends" ] || echo "requests of a no-change run: $sends socket writes for $net_folders folders"
  echo
}

# Repair after a kill: a first backup of a tree of small files is killed at
# a fixed point (the crashing build of vek from the build tree, killed
# before its n-th file write), on stores that already hold a small or a
# large other tree. The next run repairs what the killed run left before it
# does its own work: it is a run of a session of one unchanged file, timed
# beside the same run once the store is whole again; the difference is the
# repair. It should follow what the killed run touched (two kill points),
# not the size of the store (two ballast trees).
run_repair() {
  local scenario=repair crashing="$build/engine/crashing_vek" r
  if [ ! -x "$crashing" ]; then
    echo "== repair: skipped (no $crashing: build the target crashing_vek)"
    return
  fi
  cp "$crashing" "$program/crashing_vek"
  local stores kills
  case "$size" in
    tiny) stores=(200 2000) kills=(20 100) ;;
    quick) stores=(10000 50000) kills=(200 1000) ;;
    full) stores=(100000 500000) kills=(1000 5000) ;;
  esac
  local killed_files=$((kills[1] * 2))
  write_sessions
  echo "== repair: a first backup of $killed_files files killed before its file write no. ${kills[0]} or ${kills[1]}," \
       "on stores with ${stores[0]} or ${stores[1]} other files; $runs run(s)"
  remove_tree "$work/src/repair" "$work/src/probe"
  step repair source gen_tree $gen create --kind million --files "$killed_files" --folders $((killed_files / 100 + 1)) "$work/src/repair"
  step repair source-probe gen_tree $gen create --kind million --files 1 --folders 1 "$work/src/probe"
  local ballast kill label code
  for ballast in "${stores[@]}"; do
    remove_tree "$work/src/ballast"
    step repair "source-$ballast" gen_tree $gen create --kind million --files "$ballast" --folders $((ballast / 100 + 1)) "$work/src/ballast"
    volume_for $((ballast + killed_files)) $((ballast / 100 + 100)) $(((ballast + killed_files) * 4096))
    for kill in "${kills[@]}"; do
      label="store $ballast, killed at $kill"
      for ((r = 1; r <= runs; r++)); do
        pair="$r.1"
        reset_outputs
        fresh_destinations "$work/drive"
        vek_timed repair "ballast/$ballast" Bench_ballast
        vek_timed repair "probe/$ballast" Bench_probe
        # The repair takes copies made up to 2 s before the killed run's
        # marker for that run's (file times on some drives are that coarse):
        # the ballast's copies must be older than that, as a store's earlier
        # runs are.
        sleep 2.1
        next_second
        code=0
        local started
        started=$(now_us)
        { VEK_TEST_KILL_AT="write $kill" "$program/crashing_vek" Bench_repair >/dev/null 2>&1; } 2>/dev/null || code=$?
        record repair "$ballast/$kill" "vek killed" "$started"
        check "repair ($label) run $r: the run was killed" "$code" 137
        check "repair ($label) run $r: a run marker left" \
          "$(find "$work/drive/Backup/Unfinished" -type f 2>/dev/null | wc -l)" 1
        next_second
        measure repair "$ballast/$kill" "vek repair" "$program/vek" Bench_probe
        check "repair ($label) run $r: repaired" \
          "$(grep -l 'Repaired the backup store' "$program/Logs/"*Bench_probe.log 2>/dev/null | wc -l)" 1
        check "repair ($label) run $r: run marker" "$(find "$work/drive/Backup/Unfinished" -type f 2>/dev/null | wc -l)" 0
        next_second
        measure repair "$ballast/$kill" "vek whole" "$program/vek" Bench_probe
      done
    done
  done
  rm -f "$program/crashing_vek"
  if [ "$keep" -eq 0 ]; then reset_outputs; remove_tree "$work/src/repair" "$work/src/probe" "$work/src/ballast"; fi
  printf '%-34s %12s %12s %10s\n' "repair (store files/killed at)" "after kill s" "whole s" "repair s"
  for ballast in "${stores[@]}"; do
    for kill in "${kills[@]}"; do
      local a b
      a=$(median repair "$ballast/$kill" "vek repair"); b=$(median repair "$ballast/$kill" "vek whole")
      printf '%-34s %12s %12s %10s\n' "$ballast / $kill" "$a" "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN {printf "%.3f", a - b}')"
    done
  done
  echo
}

# No change at scale: a tree of small files (the million kind, --files of
# them), backed up once by vek, then a first no-change run, which finds the
# store's folders settled and writes their listing records, then pairs of
# vek's no-change run and the walk, taking turns at going first, at least 7
# pairs (or --runs), all on a warm cache: the walk runs once before, and
# vek's store was just written. Every step is timed. A source kept by an
# earlier run (--work and --keep) with the same figures is used again:
# making a million files takes minutes.
run_nochange() {
  local scenario=nochange src="$work/src/nochange" made="$work/src/nochange.made" k t started
  local counts=($(small_file_counts)) figures
  local -A fig
  describe_tree million "${counts[@]}"
  figures="$($gen describe --kind million "${counts[@]}" --size "$size" --seed "$seed") seed=$seed"
  local pairs_wanted=$((runs > min_pairs ? runs : min_pairs))
  echo "== nochange: ${fig[files]} files in ${fig[folders]} folders," \
       "$(awk -v b="${fig[bytes]}" 'BEGIN {printf "%.2f MB", b / 1048576}'), seed $seed;" \
       "$pairs_wanted pairs of vek and the walk, warm cache"
  if [ -d "$src" ] && [ -f "$made" ] && [ "$(cat "$made")" = "$figures" ]; then
    echo "  the source kept by an earlier run is used again: $src"
  else
    rm -f "$made"
    remove_tree "$src"
    step nochange source gen_tree $gen create --kind million "${counts[@]}" --size "$size" --seed "$seed" "$src"
    printf '%s\n' "$figures" >"$made"
  fi
  walk_of "$src"
  step nochange warm-up walk "${walk[@]}"
  volume_for "${fig[files]}" "${fig[folders]}" "${fig[bytes]}"
  pair="1.1"
  reset_outputs
  fresh_destinations "$work/drive"
  vek_timed nochange first Bench_nochange
  read -r stored ghosts versions < <(store_counts)
  check "nochange first backup: files" "$stored" "${fig[files]}"
  # A store folder is recorded only once it has been left alone for a
  # moment (its change time is coarse).
  sleep 2.1
  vek_timed nochange records Bench_nochange
  echo "  listing records after the first no-change run: $(find "$work/drive/Backup/Database" -name 'files]listing' | wc -l)" \
       "(store folders: $(find "$work/drive/Backup/Current" -type d | wc -l))"
  for ((k = 1; k <= pairs_wanted; k++)); do
    pair="1.$k"
    turn_order "$k" vek walk
    for t in "${order[@]}"; do
      if [ "$t" = vek ]; then
        vek_timed nochange nochange Bench_nochange
        check "nochange pair $k: versions" "$(count_files "$work/drive/Backup/History")" 0
      else
        measure nochange nochange walk "${walk[@]}"
      fi
    done
  done
  if [ "$keep" -eq 0 ]; then
    reset_outputs
    remove_tree "$src"
    rm -f "$made"
  fi
  printf '%-36s %-6s %10s %9s\n' "phase" "tool" "median s" "peak MB"
  local row phase label tool
  for row in "first:first backup:vek" "records:no change writing the records:vek" "nochange:no change:vek" \
             "nochange:no change:walk"; do
    IFS=: read -r phase label tool <<<"$row"
    printf '%-36s %-6s %10s %9s\n' "$label" "$tool" "$(median nochange "$phase" "$tool")" \
      "$(peak_mb nochange "$phase" "$tool")"
  done
  ratio_lines "no change vek/walk" nochange nochange vek walk
  echo
}

# report_table SCENARIO PHASE:LABEL TOOL...: median and peak memory rows.
report_table() {
  local scenario=$1 phase=${2%%:*} label=${2#*:} tool m; shift 2
  printf '%-28s %-13s %10s %9s\n' "scenario" "tool" "median s" "peak MB"
  for tool in "$@"; do
    m=$(median "$scenario" "$phase" "$tool")
    [ -n "$m" ] || continue
    printf '%-28s %-13s %10s %9s\n' "$label" "$tool" "$m" "$(peak_mb "$scenario" "$phase" "$tool")"
  done
}

# ---------------------------------------------------------------------------
# Report: medians per phase and tool, peak memory (largest of the runs) and
# the ratios.

# The fields of a results line: scenario phase tool... pair seconds peak
# cpu load user system (a tool's name may hold blanks). `val` is what the
# ratios compare: the wall time, or with `metric` cpu the processor time
# ("-" when not measured).
fields='{ tool = $3; for (i = 4; i < NF - 6; i++) tool = tool " " $i; pr = $(NF - 6); sec = $(NF - 5); pk = $(NF - 4); cpu = $(NF - 3); ld = $(NF - 2); usr = $(NF - 1); sys = $NF; val = metric == "cpu" ? cpu : sec }'
metric=sec

# median SCENARIO PHASE TOOL -> seconds, or empty.
median() {
  awk -v s="$1" -v p="$2" -v t="$3" "$fields"'
    $1 == s && $2 == p && tool == t { v[n++] = sec }
    END {
      if (n == 0) exit
      for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (v[j] < v[i]) { x = v[i]; v[i] = v[j]; v[j] = x }
      m = (n % 2) ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2
      printf "%.3f", m
    }' "$results"
}

peak_mb() {
  awk -v s="$1" -v p="$2" -v t="$3" "$fields"'
    $1 == s && $2 == p && tool == t && pk != "-" { if (pk > m) m = pk; found = 1 }
    END { if (found) printf "%.1f", m / 1024; else printf "-" }' "$results"
}

# ratio SCENARIO PHASE TOOL_A TOOL_B: A/B taken pair by pair (runs of the
# same pair name), as "median (min-max, N pairs)", or "-". With PHASE_B the
# second tool's runs come from that phase (the FTP peer of a first backup
# and of a no-change run are different commands).
ratio() {
  awk -v s="$1" -v p="$2" -v a="$3" -v b="$4" -v pb="${5:-$2}" -v metric="$metric" "$fields"'
    $1 == s && $2 == p && tool == a && val != "-" { ta[pr] = val }
    $1 == s && $2 == pb && tool == b && val != "-" { tb[pr] = val }
    END {
      # Processor times come in hundredths of a second: shorter ones say
      # little.
      for (k in ta) if ((k in tb) && tb[k] > (metric == "cpu" ? 0.1 : 0)) v[n++] = ta[k] / tb[k]
      if (n == 0) { printf "-"; exit }
      for (i = 0; i < n; i++) for (j = i + 1; j < n; j++) if (v[j] < v[i]) { x = v[i]; v[i] = v[j]; v[j] = x }
      m = (n % 2) ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2
      printf "%.2f (%.2f-%.2f, %d pair%s)", m, v[0], v[n - 1], n, n == 1 ? "" : "s"
    }' "$results"
}

# pairs SCENARIO PHASE TOOL_A TOOL_B [PHASE_B]: each pair's ratio with the
# load at its start, "pair ratio@load ...", in the order they ran.
pairs() {
  awk -v s="$1" -v p="$2" -v a="$3" -v b="$4" -v pb="${5:-$2}" -v metric="$metric" "$fields"'
    $1 == s && $2 == p && tool == a && val != "-" { if (!(pr in ta)) order[n++] = pr; ta[pr] = val; la[pr] = ld }
    $1 == s && $2 == pb && tool == b && val != "-" { tb[pr] = val }
    END {
      line = ""
      for (i = 0; i < n; i++) {
        k = order[i]
        if ((k in tb) && tb[k] > 0) line = line sprintf(" %s:%.2f@%s", k, ta[k] / tb[k], la[k])
      }
      print line
    }' "$results"
}

# ratio_lines LABEL SCENARIO PHASE TOOL_A TOOL_B [PHASE_B]: the paired ratio
# of wall times and, below it, every pair's ratio and load, then the paired
# ratio of processor times (where both were measured).
ratio_lines() {
  local label=$1 cpu_ratio; shift
  printf '%-34s %s\n' "$label" "$(ratio "$@")"
  printf '%-34s %s\n' "  pair:ratio@load" "$(pairs "$@")"
  cpu_ratio=$(metric=cpu ratio "$@")
  [ "$cpu_ratio" = "-" ] || printf '%-34s %s\n' "  processor time" "$cpu_ratio"
}

report() {
  local scenario=$1 phase tool label
  printf '%-22s %-7s %10s %9s\n' "scenario" "tool" "median s" "peak MB"
  for phase in first nochange changed; do
    case "$phase" in
      first) label="first backup" ;;
      nochange) label="no change" ;;
      changed) label="1 % changed, deleted" ;;
    esac
    for tool in vek vek+monitor rsync "cp -a" walk; do
      local m
      m=$(median "$scenario" "$phase" "$tool")
      [ -n "$m" ] || continue
      printf '%-22s %-7s %10s %9s\n' "$label" "$tool" "$m" "$(peak_mb "$scenario" "$phase" "$tool")"
    done
  done
  echo "ratios, pair by pair: median (range, pairs); then each pair's ratio and the load at its start"
  ratio_lines "first backup vek/rsync" "$scenario" first vek rsync
  ratio_lines "first backup vek/cp -a" "$scenario" first vek "cp -a"
  ratio_lines "no change vek/rsync" "$scenario" nochange vek rsync
  ratio_lines "no change vek/walk" "$scenario" nochange vek walk
  if [ -n "$(median "$scenario" changed vek)" ]; then ratio_lines "1 % changed vek/rsync" "$scenario" changed vek rsync; fi
  if [ -n "$(median "$scenario" nochange "vek+monitor")" ]; then
    ratio_lines "no change vek+monitor/vek" "$scenario" nochange "vek+monitor" vek
  fi
  echo
}

# What the store's guarantees cost a clean run: the run marker (written,
# flushed, and the volume flushed once before the first change), the atomic
# settings writes and the final flush of the store volume. A first backup
# and a no-change run of the tree are traced for the flushes only (the other
# calls run untraced, at full speed); the table gives the time spent in them
# against the run's whole time. The final flush is
# shown on its own: the durable peers pay it too (their sync -f).
run_guarantees() {
  local scenario=guarantees kind=tree src="$work/src/tree" r
  if ! command -v strace >/dev/null; then
    echo "== guarantees: skipped (no strace)"
    return
  fi
  local -A fig
  while IFS='=' read -r k v; do fig[$k]=$v; done < <($gen describe --kind "$kind" --size "$size" --seed "$seed")
  echo "== guarantees: ${fig[files]} files; lock, marker, settings and final flush timed inside vek's runs; $runs run(s)"
  remove_tree "$src"
  step guarantees source gen_tree $gen create --kind "$kind" --size "$size" --seed "$seed" "$src"
  volume_for "${fig[files]}" "${fig[folders]}" "${fig[bytes]}"
  local trace="$work/m/guarantees.trace" phase
  printf '%-12s %9s %9s %9s %9s %9s\n' "run" "whole s" "marker s" "settings" "final s" "share"
  for ((r = 1; r <= runs; r++)); do
    pair="$r.1"
    reset_outputs
    fresh_destinations "$work/drive"
    for phase in first nochange; do
      next_second
      sync
      local start end
      start=$(date +%s.%N)
      strace -f --seccomp-bpf -qq -T -y -e trace=fsync,fdatasync,syncfs -o "$trace" \
        "$program/vek" Bench_tree >/dev/null 2>&1 || true
      end=$(date +%s.%N)
      next_second
      awk -v phase="$phase" -v run="$r" -v whole="$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')" '
        { d = $NF; gsub(/[<>]/, "", d); d += 0
          if ($2 ~ /^syncfs/) { syncs[++n] = d }
          else if ($2 ~ /Unfinished/) marker += d
          else settings += d }
        END {
          final = n > 0 ? syncs[n] : 0
          for (i = 1; i < n; i++) marker += syncs[i]
          share = whole > 0 ? (marker + settings) / whole * 100 : 0
          printf "%-12s %9.3f %9.4f %9.4f %9.3f %8.2f%%\n", phase " " run, whole, marker, settings, final, share
        }' "$trace"
    done
  done
  echo "share: marker and settings flushes over the whole run (the final flush left out; the store"
  echo "lock is one uncontended flock, not timed)"
  if [ "$keep" -eq 0 ]; then reset_outputs; remove_tree "$src"; fi
  echo
}

[ "$have_rsync" -eq 1 ] || echo "rsync not found: its columns are left out"
[ "$have_time" -eq 1 ] || echo "/usr/bin/time not found: no peak memory"
for s in ${scenarios//,/ }; do
  case "$s" in
    nochange|restore|delete|ftp|smb|repair|guarantees) "run_$s" ;;
    *) run_scenario "$s" ;;
  esac
done
# Every timed phase: runs, median, range and the load range at their starts.
echo "every timed phase: scenario | phase | tool | runs | median s | min-max s | median processor s (user + system) | load min-max"
awk "$fields"'
  # The median of the c values a[0..c-1] (sorted in place), or "-".
  function med(c,   i, j, x) {
    if (c == 0) return "-"
    for (i = 0; i < c; i++) for (j = i + 1; j < c; j++) if (a[j] < a[i]) { x = a[i]; a[i] = a[j]; a[j] = x }
    return sprintf("%.3f", (c % 2) ? a[(c - 1) / 2] : (a[c / 2 - 1] + a[c / 2]) / 2)
  }
  { key = $1 " | " $2 " | " tool; if (!(key in n)) order[k++] = key
    if (cpu != "-") u[key, nu[key]++] = cpu
    if (usr != "-") { us[key, nus[key]++] = usr; sy[key, nsy[key]++] = sys }
    v[key, n[key]++] = sec
    if (!(key in lmin) || ld < lmin[key]) lmin[key] = ld
    if (!(key in lmax) || ld > lmax[key]) lmax[key] = ld }
  END {
    for (o = 0; o < k; o++) {
      key = order[o]; c = n[key]
      for (i = 0; i < c; i++) a[i] = v[key, i]
      for (i = 0; i < c; i++) for (j = i + 1; j < c; j++) if (a[j] < a[i]) { x = a[i]; a[i] = a[j]; a[j] = x }
      m = (c % 2) ? a[(c - 1) / 2] : (a[c / 2 - 1] + a[c / 2]) / 2
      lo = a[0]; hi = a[c - 1]
      c = nu[key]
      for (i = 0; i < c; i++) a[i] = u[key, i]
      mu = med(c)
      c = nus[key]
      for (i = 0; i < c; i++) a[i] = us[key, i]
      mus = med(c)
      for (i = 0; i < c; i++) a[i] = sy[key, i]
      msy = med(c)
      if (mus != "-") mu = mu " (" mus " + " msy ")"
      printf "  %s | %d | %.3f | %.3f-%.3f | %s | %s-%s\n", key, n[key], m, lo, hi, mu, lmin[key], lmax[key]
    }
  }' "$results"
echo
echo "raw times: scenario phase tool pair seconds peak-kB processor-s load user-s system-s"
cat "$results"
if [ -n "$trace" ]; then
  echo
  echo "$trace reports, one per timed command (scenario.phase.tool.pair.txt): $trace_dir"
fi
if [ "$warnings" -gt 0 ]; then
  echo "$warnings check(s) failed: vek's store does not hold what it should; its times mean little" >&2
  [ "$strict" -eq 0 ] || exit 1
fi
exit 0
