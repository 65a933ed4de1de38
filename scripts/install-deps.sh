#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the Windows cross build
# need (Debian 12). Looks first; nothing to install needs no root.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev openssl ca-certificates
  libyaml-dev python3 python3-yaml ruby
  nlohmann-json3-dev dpkg-dev
  unicode-data
  clang-14 libclang-rt-14-dev llvm-14
  g++-mingw-w64-x86-64-posix mingw-w64-tools
  binutils-mingw-w64-x86-64 osslsigncode
  wine wine64
  util-linux iproute2
  tmux
  chromium
)

# node and npm run the JavaScript YAML readers of the report round trip.
# Debian's packages only where there is no node yet: another node package
# (one that bundles npm) conflicts with Debian's npm.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  packages+=(nodejs npm)
fi

# Root (through sudo when not root) is asked for only when something is missing.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo "$@"
  else
    echo "install-deps.sh: run it as root to install: ${missing[*]}" >&2
    exit 1
  fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps.sh: installing ${missing[*]}"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# --- libyaml sources for the Windows build of velkarotriage ------------------
# velkarotriage.exe links libyaml statically, compiled with mingw-w64 from
# Debian's own source package (cmake/triage-deps.cmake finds it here). Fetched once
# with `apt-get source`, which checks the files against the signed archive; a
# deb-src entry for the system's own Debian release is added when apt knows no
# source package of libyaml.
libyaml_src=/usr/local/src/libyaml
if [ ! -f "$libyaml_src/src/api.c" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "install-deps.sh: the libyaml sources are missing; run it as root" >&2
    exit 1
  fi
  apt-get update -q
  if ! apt-cache showsrc libyaml 2>/dev/null | grep -q '^Package: libyaml'; then
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    cat >/etc/apt/sources.list.d/velkaro-deb-src.sources <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    apt-get update -q
  fi
  fetch=$(mktemp -d)
  chown _apt "$fetch" 2>/dev/null || true  # apt downloads as _apt where it can
  (cd "$fetch" && apt-get source -q libyaml)
  rm -rf "$libyaml_src"
  mkdir -p "$(dirname "$libyaml_src")"
  mv "$fetch"/libyaml-*/ "$libyaml_src"
  cp "$fetch"/libyaml_*.dsc "$libyaml_src/"
  rm -rf "$fetch"
fi
