#!/usr/bin/env bash
# Install the Debian packages the build and the tests need, when they are missing.
# (The SocketCAN tests' guest kernel is no installed package: scripts/vmtest.sh fetches it.)
set -euo pipefail
packages=(build-essential cmake libgtest-dev libgmock-dev python3 python3-can tshark valgrind clang
          libclang-rt-14-dev gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib procps
          qemu-system-x86 busybox-static can-utils iproute2)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
