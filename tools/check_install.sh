#!/usr/bin/env bash
# Installs the built product into temporary folders and checks what lands
# there: the program folder's programs, and the autostart entry naming the
# folder the programs were installed to (whatever prefix was configured),
# also when installed through a staging folder (DESTDIR), as packaging does.
#   tools/check_install.sh BUILD_FOLDER
set -euo pipefail
build=${1:?usage: tools/check_install.sh BUILD_FOLDER}
work=$(mktemp -d "${TMPDIR:-/tmp}/vek-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# expect_entry FILE PREFIX: the autostart entry starts PREFIX's program.
expect_entry() {
  local file=$1 prefix=$2
  [ -f "$file" ] || { fail "no autostart entry at $file"; return; }
  grep -qx "Exec=\"$prefix/VekMonitorService\"" "$file" || fail "$file: Exec does not start $prefix/VekMonitorService: $(grep "^Exec=" "$file")"
  grep -qx "Icon=$prefix/autostart/vekmonitor.png" "$file" || fail "$file: Icon is not below $prefix"
}

# A prefix chosen when installing.
prefix="$work/program folder"
cmake --install "$build" --prefix "$prefix" >/dev/null
for program in vek vekrestore vekdrive vekupgrade VekMonitorService vekconfig; do
  [ -x "$prefix/$program" ] || fail "$program is not installed in $prefix"
done
[ -f "$prefix/autostart/vekmonitor.png" ] || fail "no monitor icon in $prefix/autostart"
expect_entry "$prefix/autostart/vekmonitorservice.desktop" "$prefix"

# Staged for a package: the paths inside name the final prefix.
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/vek >/dev/null
expect_entry "$work/stage/opt/vek/autostart/vekmonitorservice.desktop" /opt/vek

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "install checks passed"
