#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent.
set -euo pipefail
packages=(
  build-essential binutils cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  rapidjson-dev libeigen3-dev libre2-dev
  libebur128-dev libpugixml-dev liblua5.4-dev
  libxml2-dev libxml2-utils
  libevent-dev netcat-openbsd
  libcurl4-openssl-dev openssl libssl-dev python3
  libboost-dev zlib1g-dev libzip-dev libctemplate-dev uuid-dev wrk chromium fonts-liberation fonttools xsltproc
  python3-websockets
  samba smbclient libsmbclient-dev iproute2 util-linux
  locales
  clang-14 libclang-rt-14-dev
  sox ffmpeg python3-numpy
  gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-plugins-base
)
# Node 18 or later with npm runs the browser tests; Debian's own when none is present.
if ! { command -v npm >/dev/null && node -e 'process.exit(+process.versions.node.split(".")[0] >= 18 ? 0 : 1)'; } 2>/dev/null; then
  packages+=(nodejs npm)
fi
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
# A locale with a decimal comma, for the tests of locale-independent number texts,
# and one whose tolower and toupper leave 'I' and 'i' as they are, for the tests
# of locale-independent letter case.
locale -a | grep -qx 'de_DE.utf8' || "${sudo[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
locale -a | grep -qx 'tr_TR.utf8' || "${sudo[@]}" localedef -i tr_TR -f UTF-8 tr_TR.UTF-8
