#!/usr/bin/env bash
# Installs the Debian packages the project needs. Idempotent: packages that
# are present are skipped, and apt-get update runs at most once.
#
#   tools/setup.sh           what building and running the product needs
#   tools/setup.sh --tests   that, and the servers and tools the tests start
#
# Installing packages needs root: run it as root, or as a user who may use
# sudo. The test servers (Samba, CUPS) are only ever started by the tests
# themselves, as private instances: when this script installs them on a
# machine that runs systemd, it stops and disables their system services.
set -euo pipefail

# Building, the demo and the product itself.
packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  nettle-dev libxxhash-dev libcurl4-openssl-dev libelf-dev libcups2-dev libpam0g-dev libsystemd-dev
  libsmbclient-dev qt6-base-dev libxkbcommon-dev
  ca-certificates
)
# The tests: servers on 127.0.0.1, a virtual display, the tools the
# benchmark's smoke run compares against, and FUSE for the file system that
# drops writes or fails reads (engine/testing/fault_fs.cc).
test_packages=(
  python3 python3-aiosmtpd python3-pyftpdlib python3-openssl msmtp openssl
  cups cups-filters poppler-utils
  samba smbclient
  rsync time faketime
  xvfb x11-utils imagemagick
  dbus-daemon acl
  python3-olefile libemail-outlook-message-perl libemail-address-perl
  dpkg-dev lintian perl
  libfuse3-dev fuse3
)
# System services that come with the test servers.
test_services=(smbd nmbd samba-ad-dc cups.socket cups.path cups cups-browsed)

case "${1:-}" in
  "") ;;
  --tests) packages+=("${test_packages[@]}") ;;
  *)
    echo "Usage: tools/setup.sh [--tests]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: these packages are missing: ${missing[*]}" >&2
    echo "setup: installing them needs root: run this script as root, or install sudo and" >&2
    echo "setup: run it as a user of the sudo group." >&2
    exit 1
  fi
  SUDO="sudo"
fi
echo "setup: installing ${missing[*]}"
$SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"

# Servers this run installed are for the tests alone: they start private
# instances, so the machine-wide services are stopped and disabled again.
installed_servers=0
for p in "${missing[@]}"; do
  case "$p" in samba | cups) installed_servers=1 ;; esac
done
if [ "$installed_servers" -eq 1 ] && [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
  for unit in "${test_services[@]}"; do
    $SUDO systemctl disable --now "$unit" >/dev/null 2>&1 || true
  done
  echo "setup: the Samba and CUPS system services are stopped and disabled (the tests start their own)"
fi
