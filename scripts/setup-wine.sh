#!/usr/bin/env bash
# Makes 32-bit Wine usable for running the i686 Windows test executables
# (through scripts/wine-run.sh). Idempotent; prints nothing on success, errors
# go to stderr. Exits 0 only once a 32-bit Windows program really ran.
#
# Why this is more than `apt-get install wine32`: some kernels here boot with
# 32-bit emulation disabled (dmesg: "32-bit emulation disabled ...
# ia32_emulation=on"), so 32-bit ELF programs such as /usr/lib/wine/wine fail
# with "Exec format error", and no 32-bit code segment exists, so Wine 8's own
# WoW64 mode (wine64) crashes too. On such a kernel this script
#   - installs qemu's user-mode emulator (>= 8.1: 7.2 from bookworm is ~500x
#     slower with Wine and crashes; on bookworm it comes from
#     bookworm-backports, which this script adds to apt's sources, on the
#     archive that the machine's own sources name for bookworm),
#   - installs wine64 (--no-install-recommends) only for its native 64-bit
#     wineserver, which serves the emulated 32-bit Wine about twice as fast,
#   - mounts binfmt_misc and registers qemu-i386 for 32-bit x86 ELF binaries
#     (flag F: works in any mount namespace or chroot).
# On a kernel that runs 32-bit programs natively nothing of that is done.
# Registration is kernel state: it is lost at reboot, so run this script
# after each boot (scripts/install-deps.sh does).
#
# Environment:
#   VEZAV_WINEPREFIX              prefix to prepare (default /tmp/vezav-wineprefix)
#   VEZAV_WINE_SETUP_SKIP_PREFIX=1  skip the final check that runs a Windows
#                                 program (and so creates the prefix)
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/apt-archive.sh
. "$script_dir/apt-archive.sh"
wine_loader=/usr/lib/wine/wine
qemu=/usr/bin/qemu-i386
binfmt_dir=/proc/sys/fs/binfmt_misc
binfmt_name='qemu-i386'
binfmt_stamp=/run/vezav-binfmt-qemu-i386
qemu_min_version=1:8.1

die() { echo "setup-wine: $*" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A 96-byte static i386 ELF that only calls exit(42) through int 0x80: a
# check for 32-bit ELF support that needs no package.
elf32_runs() {
  local f=$tmp/elf32-exit42
  if [[ ! -e $f ]]; then
    {
      printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00'
      printf '\x02\x00\x03\x00\x01\x00\x00\x00\x54\x80\x04\x08\x34\x00\x00\x00'
      printf '\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00\x00\x00'
      printf '\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08'
      printf '\x00\x80\x04\x08\x60\x00\x00\x00\x60\x00\x00\x00\x05\x00\x00\x00'
      printf '\x00\x10\x00\x00\xb8\x01\x00\x00\x00\xbb\x2a\x00\x00\x00\xcd\x80'
    } >"$f"
    chmod +x "$f"
  fi
  local rc=0
  "$f" 2>/dev/null || rc=$?
  [[ $rc == 42 ]]
}

pkg_installed() {
  [[ $(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) == installed ]]
}

qemu_recent() {
  local v
  v=$(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null) || return 1
  [[ -n $v ]] && dpkg --compare-versions "$v" ge "$qemu_min_version" && [[ -x $qemu ]]
}

apt_log=$tmp/apt.log
apt_updated=0
apt_run() {
  if ! DEBIAN_FRONTEND=noninteractive "$@" >>"$apt_log" 2>&1; then
    cat "$apt_log" >&2
    die "failed: $*"
  fi
}
apt_update_once() {
  if [[ $apt_updated == 0 ]]; then
    apt_run apt-get update -qq
    apt_updated=1
  fi
}

# --- What is needed ----------------------------------------------------------
# Emulation is needed when 32-bit ELF programs do not run, or when they run
# only thanks to an earlier registration of ours (kept up to date below).
need_emulation=0
if [[ -e $binfmt_dir/$binfmt_name ]] || ! elf32_runs; then
  need_emulation=1
fi

base_missing=()
pkg_installed wine || base_missing+=(wine)
pkg_installed wine32:i386 || base_missing+=(wine32:i386)
extra_missing=()
use_backports=0
if [[ $need_emulation == 1 ]]; then
  pkg_installed wine64 || extra_missing+=(wine64)
  if ! qemu_recent; then
    # shellcheck disable=SC1091
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    if [[ $codename == bookworm ]]; then
      use_backports=1
      extra_missing+=(qemu-user/bookworm-backports)
    else
      extra_missing+=(qemu-user)
    fi
  fi
fi

# --- Packages ----------------------------------------------------------------
if ((${#base_missing[@]} + ${#extra_missing[@]})); then
  [[ $(id -u) == 0 ]] || die "must run as root to install: ${base_missing[*]} ${extra_missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  if [[ $use_backports == 1 ]] && ! apt_archive_of "$codename-backports" >/dev/null; then
    archive=$(apt_archive_of "$codename") ||
      die "no apt source serves $codename: no archive to take $codename-backports from"
    cat >"/etc/apt/sources.list.d/$codename-backports.sources" <<EOF
Types: deb
URIs: $archive
Suites: $codename-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  apt_update_once
  if ((${#base_missing[@]})); then
    apt_run apt-get install -y -qq "${base_missing[@]}"
  fi
  if ((${#extra_missing[@]})); then
    apt_run apt-get install -y -qq --no-install-recommends "${extra_missing[@]}"
  fi
fi

[[ -x $wine_loader ]] || die "$wine_loader missing after installing wine32:i386"

# --- binfmt_misc registration --------------------------------------------------
if [[ $need_emulation == 1 ]]; then
  qemu_recent || die "qemu-user >= $qemu_min_version is needed, have: $(dpkg-query -W -f='${Version}' qemu-user 2>/dev/null || echo none)"
  [[ $(id -u) == 0 ]] || die "must run as root to register $qemu with binfmt_misc"
  if [[ ! -e $binfmt_dir/register ]]; then
    grep -qw binfmt_misc /proc/filesystems ||
      die "kernel has no binfmt_misc: cannot run 32-bit Wine here"
    mount -t binfmt_misc binfmt_misc "$binfmt_dir" ||
      die "cannot mount binfmt_misc on $binfmt_dir"
  fi
  [[ $(cat "$binfmt_dir/status") == enabled ]] || echo 1 >"$binfmt_dir/status"
  # With flag F the kernel keeps the interpreter file opened at registration,
  # so re-register whenever the qemu binary changed (e.g. an upgrade).
  want_stamp="$qemu $(stat -Lc '%d:%i:%Y:%s' "$qemu")"
  if [[ ! -e $binfmt_dir/$binfmt_name ]] ||
    ! grep -qx "interpreter $qemu" "$binfmt_dir/$binfmt_name" ||
    ! grep -qx enabled "$binfmt_dir/$binfmt_name" ||
    [[ $(cat "$binfmt_stamp" 2>/dev/null) != "$want_stamp" ]]; then
    if [[ -e $binfmt_dir/$binfmt_name ]]; then
      echo -1 >"$binfmt_dir/$binfmt_name"
    fi
    # ELF32, little endian, ET_EXEC or ET_DYN, EM_386 (as in qemu's
    # qemu-binfmt-conf.sh); binfmt_misc decodes the \x escapes itself.
    printf '%s' ":$binfmt_name:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$qemu:F" \
      >"$binfmt_dir/register" || die "binfmt_misc registration of $qemu failed"
    echo "$want_stamp" >"$binfmt_stamp"
  fi
  elf32_runs || die "32-bit ELF programs still do not run after registering $qemu"
fi

# --- Checks --------------------------------------------------------------------
version_out=$("$wine_loader" --version 2>&1) ||
  die "'$wine_loader --version' failed: $version_out"

if [[ ${VEZAV_WINE_SETUP_SKIP_PREFIX:-0} != 1 ]]; then
  # Runs a real 32-bit Windows program (Wine's cmd.exe) through the wrapper;
  # this also creates the prefix the tests use, once.
  rc=0
  out=$("$script_dir/wine-run.sh" cmd.exe /c exit 7 </dev/null 2>&1) || rc=$?
  [[ $rc == 7 ]] || die "running cmd.exe under Wine gave exit code $rc (expected 7): $out"
fi
