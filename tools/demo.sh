#!/usr/bin/env bash
# Sets up, builds, installs into a temporary program folder and runs the main
# job: a backup session of a sample folder into a store on a temporary backup
# drive, then prints the session log.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh
work=$(mktemp -d /tmp/vek-demo-XXXXXX)
cmake --install build --prefix "$work/program" >/dev/null
echo "Installed into $work/program:"
ls "$work/program"
