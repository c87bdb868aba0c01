#!/usr/bin/env bash
# Every test:
#   host   both library configurations, the host runtime on the real Java VM (lifecycle, init
#          failures, soak under -Xcheck:jni), unit tests, ABI checks;
#   arm    the 32-bit ARM build, its unit tests under qemu-arm and its ABI checks;
#   asan   unit tests of both configurations under AddressSanitizer and UBSan;
#   tsan   the same under ThreadSanitizer;
#   fuzz   short libFuzzer runs over everything that composes text from outside values.
# A leg whose tools are missing is skipped with a message; the host leg always runs.
set -euo pipefail
cd "$(dirname "$0")/.."

have() { command -v "$1" >/dev/null 2>&1; }
skipped=()

echo "== host: build and tests"
cmake --workflow --preset host

if have arm-linux-gnueabi-g++ && have qemu-arm; then
  echo "== arm: 32-bit ARMv6/VFP soft-float build, tests under qemu-arm"
  cmake --workflow --preset arm
else
  skipped+=("arm (needs g++-arm-linux-gnueabi and qemu-user)")
fi

echo "== asan: unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --workflow --preset asan
echo "== tsan: unit tests under ThreadSanitizer"
cmake --workflow --preset tsan

if have clang++ && [ -n "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null | grep /)" ] &&
  [ -f "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)" ]; then
  echo "== fuzz: libFuzzer targets, short runs"
  cmake --workflow --preset fuzz
else
  skipped+=("fuzz (needs clang and libclang-rt-14-dev)")
fi

if [ ${#skipped[@]} -gt 0 ]; then
  for s in "${skipped[@]}"; do echo "== SKIPPED: $s"; done
fi
echo "== all legs that ran passed"
