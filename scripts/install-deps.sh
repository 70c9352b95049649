#!/usr/bin/env bash
# Installs the Debian packages the build, the tools and the tests need, when missing.
set -euo pipefail
packages=(
  build-essential cmake pkg-config ccache
  libegl-dev libegl-mesa0 libgl1-mesa-dri libglew-dev libopengl-dev
  libfreetype-dev fonts-dejavu-core
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  glslang-tools mesa-vulkan-drivers
)
bash "$(dirname "$0")/apt-install.sh" "${packages[@]}"
