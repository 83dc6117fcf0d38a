# Shared by the scripts that try the package in a Debian 12 root file system
# (chroot_check.sh, upgrade_check.sh); sourced, not run. Needs root.
#
#   chroot_open ROOT        makes ROOT with debootstrap when it has no shell,
#                           mounts proc, sys and a devpts of its own, and
#                           undoes it all (and ends the processes started in
#                           ROOT) when the script exits
#   chroot_fake_systemd     a stand-in systemctl in ROOT, so the maintainer
#                           scripts' service handling is carried out: it
#                           runs the unit's ExecStart in the background and
#                           stops it with SIGTERM
#   in_root COMMAND...      runs a command in ROOT with a clean environment
#   step TEXT; check TEXT COMMAND...   a heading; a checked condition (the
#                           script ends on the first one that fails)

chroot_root=""
chroot_mounted=()

step() { echo; echo "=== $*"; }
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what" >&2; exit 1; fi
}
in_root() {
  chroot "$chroot_root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 "$@"
}

# The processes whose root is ROOT: every one was started by these scripts.
chroot_processes() {
  local link pid
  for link in /proc/[0-9]*/root; do
    pid=${link#/proc/}
    pid=${pid%/root}
    [ "$(readlink "$link" 2>/dev/null)" = "$chroot_root" ] && echo "$pid"
  done
  return 0
}

chroot_close() {
  local pid i
  for pid in $(chroot_processes); do kill -TERM "$pid" 2>/dev/null || true; done
  sleep 1
  for pid in $(chroot_processes); do kill -KILL "$pid" 2>/dev/null || true; done
  for ((i = ${#chroot_mounted[@]} - 1; i >= 0; i--)); do umount -l "${chroot_mounted[$i]}" 2>/dev/null || true; done
  chroot_mounted=()
}

chroot_open() {
  chroot_root=$(realpath -m "$1")
  [ "$(id -u)" -eq 0 ] || { echo "$(basename "$0"): needs root (debootstrap, mount, chroot)" >&2; exit 2; }
  if [ ! -x "$chroot_root/bin/bash" ]; then
    local mirror
    mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -n 1)
    debootstrap --variant=minbase bookworm "$chroot_root" "${mirror:-http://deb.debian.org/debian}"
  fi
  trap chroot_close EXIT
  local kind
  for kind in proc sys dev/pts; do
    mkdir -p "$chroot_root/$kind"
    mountpoint -q "$chroot_root/$kind" && continue
    case $kind in
      proc) mount -t proc proc "$chroot_root/proc" ;;
      sys) mount -t sysfs sysfs "$chroot_root/sys" ;;
      dev/pts) mount -t devpts -o newinstance,ptmxmode=0666 devpts "$chroot_root/dev/pts" ;;
    esac
    chroot_mounted+=("$chroot_root/$kind")
  done
  cp /etc/resolv.conf "$chroot_root/etc/resolv.conf" 2>/dev/null || true
}

chroot_fake_systemd() {
  # (apt runs the maintainer scripts with PATH=/usr/sbin:/usr/bin:/sbin:/bin:
  # the stand-in comes before the real systemctl in /usr/bin.)
  mkdir -p "$chroot_root/run/systemd/system"
  cat >"$chroot_root/usr/sbin/systemctl" <<'END'
#!/bin/sh
# Stand-in for systemctl where no systemd runs: VEK's unit is enabled and
# masked with the links systemd would make, and run in the background from
# its ExecStart; every call is logged, other units are left alone.
echo "systemctl $*" >>/tmp/systemctl.log
action=""
units=""
for a in "$@"; do
  case "$a" in
    --version) echo "systemd 252 (252.38-1~deb12u1)"; exit 0 ;;
    --*) ;;
    *) if [ -z "$action" ]; then action=$a; else units="$units $a"; fi ;;
  esac
done
pid_of() { cat "/run/fake-$1.pid" 2>/dev/null; }
running() { p=$(pid_of "$1") && [ -n "$p" ] && kill -0 "$p" 2>/dev/null; }
start() {
  running "$1" && return 0
  command=$(sed -n 's/^ExecStart=//p' "/lib/systemd/system/$1")
  [ -n "$command" ] || return 5
  setsid sh -c "exec $command" </dev/null >>"/tmp/$1.out" 2>&1 &
  echo $! >"/run/fake-$1.pid"
  echo "started $1: $!" >>/tmp/systemctl.log
}
stop() {
  p=$(pid_of "$1")
  [ -n "$p" ] && kill -TERM "$p" 2>/dev/null
  n=0
  while [ -n "$p" ] && kill -0 "$p" 2>/dev/null && [ $n -lt 100 ]; do sleep 0.1; n=$((n + 1)); done
  rm -f "/run/fake-$1.pid"
  echo "stopped $1: $p" >>/tmp/systemctl.log
}
status=0
for unit in $units; do
  case "$unit" in vek*) ;; *) continue ;; esac
  case "$action" in
    enable | preset)
      for target in $(sed -n 's/^WantedBy=//p' "/lib/systemd/system/$unit"); do
        mkdir -p "/etc/systemd/system/$target.wants"
        ln -sf "/lib/systemd/system/$unit" "/etc/systemd/system/$target.wants/$unit"
      done ;;
    disable) rm -f /etc/systemd/system/*.wants/"$unit" ;;
    mask) ln -sf /dev/null "/etc/systemd/system/$unit" ;;
    unmask) [ "$(readlink "/etc/systemd/system/$unit")" = /dev/null ] && rm -f "/etc/systemd/system/$unit" ;;
    is-enabled)
      if ls /etc/systemd/system/*.wants/"$unit" >/dev/null 2>&1; then echo enabled; else echo disabled; status=1; fi ;;
    is-active) running "$unit" || status=3 ;;
    start) start "$unit" || status=$? ;;
    stop) stop "$unit" ;;
    restart) stop "$unit"; start "$unit" || status=$? ;;
  esac
done
exit $status
END
  chmod 0755 "$chroot_root/usr/sbin/systemctl"
}

# The process of the service the stand-in started, if it runs.
chroot_service_pid() {
  local pid
  pid=$(cat "$chroot_root/run/fake-vekmonitorservice.service.pid" 2>/dev/null) || return 0
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && echo "$pid"
  return 0
}
