#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12; quiet and quick when all is present.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkg-config
  # The LLVM linker: the test programs link several times faster with it than with the default one.
  lld
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libpng-dev libssl-dev libjpeg62-turbo-dev libtiff-dev libopenexr-dev
  libbullet-dev libfftw3-dev
  libopenvdb-dev libopenvdb-tools libboost-dev
  libwxgtk3.2-dev xvfb xauth fonts-dejavu-core
  # XTest: the editors' tests move the mouse and turn its wheel through the X server.
  libxtst-dev
  # The property lister's window: Dear ImGui (with the sources of its GLFW and OpenGL 3 back ends), GLFW,
  # the GLEW loader and Mesa's OpenGL, shown under Xvfb.
  libimgui-dev libglfw3-dev libglew-dev libgl-dev
  # The character maps from which the tests build a locale whose decimal point is a comma (localedef).
  locales
)
# The fuzz targets (cmake -DKYX_FUZZ=ON with CXX=clang++) need clang and its libFuzzer; only asked for then.
if [ "${KYX_FUZZ:-OFF}" = "ON" ]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
