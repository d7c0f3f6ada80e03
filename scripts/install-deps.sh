#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# missing. Idempotent; quiet when everything is there.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format
  libgtest-dev googletest libbenchmark-dev nlohmann-json3-dev duktape-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-i686-win32
)
windows_packages=(wine wine32:i386)

missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi
for package in "${windows_packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}" >/dev/null
elif [[ ${need_update:-0} == 1 ]]; then
  apt-get update -qq
fi

"$(dirname "$0")/setup-wine.sh"
