#!/usr/bin/env bash
# apt_archive_of reads archive addresses from apt's own sources, as apt reads
# them: one-line and deb822 files, disabled stanzas, deb-src lines and options.
# The sample sources name folders of the test's own (file: URIs), no archive.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/apt-archive.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/sources.list.d"
cat >"$work/sources.list" <<LIST
# a comment
deb-src file:$work/src alpha main
deb [arch=amd64 signed-by=/usr/share/keyrings/k.gpg] file:$work/one alpha main
deb file:$work/two alpha main
LIST
cat >"$work/sources.list.d/more.sources" <<SOURCES
Types: deb
URIs: file:$work/off
Suites: beta
Components: main
Enabled: no

Types: deb deb-src
URIs: file:$work/three
Suites: gamma gamma-updates
Components: main
SOURCES
cat >"$work/apt.conf" <<CONF
Dir::Etc::sourcelist "$work/sources.list";
Dir::Etc::sourceparts "$work/sources.list.d";
Dir::State::lists "$work/lists";
CONF
mkdir -p "$work/lists"
export APT_CONFIG=$work/apt.conf

failures=0
expect() {  # suite, expected address ("" for none)
  local got status=0
  got=$(apt_archive_of "$1") || status=$?
  if [[ -z $2 && $status == 0 ]] || [[ -n $2 && ($status != 0 || $got != "$2") ]]; then
    echo "apt_archive_of $1: got '$got' (status $status), expected '${2:-nothing}'" >&2
    failures=$((failures + 1))
  fi
}
expect alpha "file:$work/one/"
expect gamma "file:$work/three/"
expect gamma-updates "file:$work/three/"
expect beta ""
expect delta ""
exit $((failures > 0))
