#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: packages that
# are present are skipped, and apt-get update runs at most once.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  nettle-dev libcurl4-openssl-dev libelf-dev libcups2-dev libpam0g-dev libsystemd-dev
  python3 python3-aiosmtpd python3-pyftpdlib python3-openssl msmtp openssl ca-certificates
  cups cups-filters poppler-utils
  rsync time faketime
  qt6-base-dev xvfb imagemagick
  samba libsmbclient-dev smbclient
  dbus-daemon acl
  python3-olefile libemail-outlook-message-perl libemail-address-perl
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "setup: installing ${missing[*]}"
$SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}"
