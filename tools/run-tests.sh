#!/usr/bin/env bash
# Every test: the Linux host build (both library configurations, the host runtime on the real
# Java VM, the ABI checks), then the 32-bit ARM build under qemu when its toolchain is here.
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== host build and tests"
cmake --workflow --preset host

if command -v arm-linux-gnueabi-g++ >/dev/null && command -v qemu-arm >/dev/null; then
  echo "== 32-bit ARM build, tests under qemu-arm"
  cmake --workflow --preset arm
else
  echo "== SKIPPED the 32-bit ARM leg: arm-linux-gnueabi-g++ or qemu-arm is not installed"
  echo "   (apt-get install g++-arm-linux-gnueabi qemu-user)"
fi
