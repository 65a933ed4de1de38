#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the Windows cross build need.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl ca-certificates
  libyaml-dev python3 python3-yaml ruby
  unicode-data
  clang-14 libclang-rt-14-dev llvm-14
  g++-mingw-w64-x86-64-posix mingw-w64-tools
  binutils-mingw-w64-x86-64 osslsigncode
  wine wine64
  util-linux iproute2
  tmux
)

# node and npm run the JavaScript YAML readers of the report round trip.
# Debian's packages only where there is no node yet: another node package
# (one that bundles npm) conflicts with Debian's npm.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps.sh must run as root (it calls apt-get)" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
