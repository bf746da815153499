#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the office back end need, when missing;
# with --package, also what builds and checks the Debian package.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  zlib1g-dev libisal-dev libsodium-dev libxlsxwriter-dev
  libgtest-dev libgmock-dev
  qt6-base-dev libgl-dev qt6-translations-l10n
  clang libclang-rt-14-dev
  libreoffice-calc libreoffice-dev
  xvfb xauth fonts-noto-cjk
  librsvg2-bin gzip
)

# What building and checking the Debian package needs besides.
if [ "${1:-}" = "--package" ]; then
  packages+=(dpkg-dev file lintian desktop-file-utils appstream)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "deps: need root to install: ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi
echo "deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
