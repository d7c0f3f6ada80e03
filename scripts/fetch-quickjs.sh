#!/usr/bin/env bash
# Fetches and unpacks Debian's QuickJS source package, the emulator's script
# engine, into .cache/quickjs/ (the build compiles it for both targets).
# Debian 12 has no quickjs package, so the source comes from Debian 13 with
# apt itself, under a private apt configuration: its one deb-src line takes
# the archive address from the machine's own Debian sources, and apt checks
# the package against the machine's Debian archive keyring as usual. The
# machine's own apt state is not touched. Idempotent: quiet when unpacked.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/apt-archive.sh
. scripts/apt-archive.sh

package=quickjs
version=2025.04.26-1
suite=trixie
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cache=$PWD/.cache/quickjs
tree=$cache/quickjs-${version%-*}

[[ -f $tree/.unpacked ]] && exit 0

die() {
  echo "fetch-quickjs: $*" >&2
  exit 1
}
[[ -r $keyring ]] || die "no Debian archive keyring at $keyring (package debian-archive-keyring)"
command -v dpkg-source >/dev/null || die "dpkg-source is missing (package dpkg-dev)"

# shellcheck disable=SC1091
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
archive=$(apt_archive_of "$codename") || archive=$(apt_archive_of "$suite") ||
  die "no apt source serves $codename or $suite: no Debian archive to take $package from"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts" "$work/get"
echo "deb-src [signed-by=$keyring] $archive $suite main" >"$work/sources.list"
cat >"$work/apt.conf" <<CONF
Dir::Etc::SourceList "$work/sources.list";
Dir::Etc::SourceParts "$work/parts";
Dir::State::Lists "$work/lists";
Dir::Cache "$work/cache";
APT::Sandbox::User "root";
CONF
export APT_CONFIG=$work/apt.conf

echo "fetching the $package $version source package ($suite)" >&2
apt-get update -qq || die "apt-get update of the private $suite source list failed"
(cd "$work/get" && apt-get source -qq --download-only "$package=$version") ||
  die "apt-get source $package=$version failed"
rm -rf "$tree"
mkdir -p "$cache"
# apt checked every file against the signed index already.
dpkg-source --no-check -x "$work/get/${package}_$version.dsc" "$tree" >/dev/null ||
  die "unpacking ${package}_$version.dsc failed"
touch "$tree/.unpacked"
