#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# missing. Idempotent; quiet when everything is there. With --linux-only it
# leaves out the Windows cross compilers and Wine (the demo, the benchmarks
# and the fuzzer need neither), so it adds no foreign architecture and runs
# no Wine set-up.
set -euo pipefail

linux_only=0
case "${1:-}" in
  --linux-only) linux_only=1 ;;
  "") ;;
  *)
    echo "usage: $0 [--linux-only]" >&2
    exit 2
    ;;
esac

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format clang-tidy dpkg-dev debian-archive-keyring
  libgtest-dev googletest libbenchmark-dev nlohmann-json3-dev
)
# The emulator's page DOM (domino, built into the emulator) and the browser
# libraries the page tests load, as Debian packages them.
packages+=(
  node-domino libjs-jquery libjs-d3 libjs-backbone libjs-underscore node-knockout
  libjs-highlight.js libjs-es6-shim libjs-lodash libjs-moment libjs-handlebars libjs-mustache
  libjs-marked libjs-sprintf-js libjs-async libjs-prototype
)
windows_packages=(g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32 wine wine32:i386)

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ((!linux_only)); then
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    need_update=1
  fi
  for package in "${windows_packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
  done
fi

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
elif [[ ${need_update:-0} == 1 ]]; then
  apt-get update -qq
fi

"$(dirname "$0")/fetch-quickjs.sh"

if ((!linux_only)); then
  "$(dirname "$0")/setup-wine.sh"
fi
