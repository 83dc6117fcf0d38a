#!/usr/bin/env bash
# Sets up, builds, installs into a temporary program folder and runs the main
# job: a backup session of a sample folder into a store on a temporary backup
# drive, then prints the session log. A second run after a change and a
# deletion shows the earlier version kept in History and the ghost left in
# Current.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh
work=$(mktemp -d /tmp/vek-demo-XXXXXX)
cmake --install build --prefix "$work/program" >/dev/null
echo "Installed into $work/program:"
ls "$work/program"

# The machine the engine sees: a system root of its own (its registry holds
# the drive table), a source drive S: and a backup drive E:.
export VEK_SYSTEM_ROOT="$work/system"
mkdir -p "$work/source" "$work/backup"
"$work/program/vekdrive" map S: "$work/source" >/dev/null
"$work/program/vekdrive" map E: "$work/backup" >/dev/null
echo
"$work/program/vekdrive" list

# A sample folder to protect.
mkdir -p "$work/source/Documents/Photos"
echo "Quarterly report, first draft" > "$work/source/Documents/report.doc"
echo "Call the printer service on Monday" > "$work/source/Documents/notes.txt"
head -c 20000 /dev/urandom > "$work/source/Documents/Photos/trip.jpg"

# The session "Daily": every file below S:\Documents, five earlier versions
# kept, into the store on E:. The backup drive here is a folder of the
# machine's own disk, whatever its fill: BackupPercent=100 lets the runs use
# all of it (the default, 80, stops a run on a disk more than 80 % full).
mkdir -p "$work/program/sessions"
cat > "$work/program/sessions/sessions.vek" <<'EOF'
[General]
BackupDrive=E
BackupPercent=100
MoveToRecycle=0
[Daily]
Items Number=1
Item1=S:\Documents\*.*
Sub1=Yes
Keep1=5
EOF

show_last_log() {
  local log
  log=$(ls -t "$work/program/Logs/"*.log 2>/dev/null | head -n 1)
  if [ -z "$log" ]; then
    echo "demo: no session log in $work/program/Logs" >&2
    return 0
  fi
  echo
  echo "=== $(basename "$log")"
  tr -d '\r' < "$log"
}

# The engine's exit code is always 0: a run's outcome is its "Type" in
# sessions/histories.vek (1 success, 2 success with copy errors, 0 errors).
run_type() {
  local histories="$work/program/sessions/histories.vek" last
  last=$(tr -d '\r' < "$histories" | awk -F= '/^\[/{s=$0} s=="[Names]" && $1=="Last_Log"{print substr($0, 10)}')
  tr -d '\r' < "$histories" | awk -F= -v want="[$last]" '/^\[/{s=$0} s==want && $1=="Type"{print $2}'
}

run_daily() {
  "$work/program/vek" Daily
  show_last_log
  local type
  type=$(run_type 2>/dev/null || true)
  if [ "$type" != "1" ]; then
    echo >&2
    echo "demo: the run of Daily did not succeed (Type=${type:-none} in $work/program/sessions/histories.vek);" >&2
    echo "demo: its log is above." >&2
    exit 1
  fi
}

run_daily

# A change and a deletion; run log names carry the second, so the next run
# starts in a new one.
echo "Quarterly report, final" > "$work/source/Documents/report.doc"
rm "$work/source/Documents/notes.txt"
sleep 1
run_daily

echo
echo "=== The store on E: ($work/backup)"
(cd "$work/backup" && find Backup | sort)
