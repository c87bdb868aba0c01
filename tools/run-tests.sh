#!/usr/bin/env bash
# Every test (docs/testing.md says what each leg covers):
#   host   both library configurations, the host runtime on the real Java VM (lifecycle, init
#          failures, soak under -Xcheck:jni), unit tests, ABI checks;
#   arm    the 32-bit ARM device build: unit tests under qemu-arm, the device files loaded there,
#          their ABI and the Android linker rules, the device package;
#   asan   unit tests of both configurations, and the host on the real Java VM (the VM tests,
#          the soak included), under AddressSanitizer and UBSan;
#   tsan   the same under ThreadSanitizer, the Java VM not instrumented;
#   fuzz   short libFuzzer runs over everything that composes text from outside values.
# Installs what the legs need where it is missing (tools/setup.sh), and fails if it cannot:
# every leg runs.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/setup.sh
ensure_packages tests

echo "== host: build and tests"
cmake --workflow --preset host

echo "== arm: 32-bit ARMv6/VFP soft-float device build, tests under qemu-arm"
cmake --workflow --preset arm

echo "== asan: unit tests and the host on the real VM under AddressSanitizer and UBSan"
cmake --workflow --preset asan
echo "== tsan: unit tests and the host on the real VM under ThreadSanitizer"
cmake --workflow --preset tsan

echo "== fuzz: libFuzzer targets, short runs"
cmake --workflow --preset fuzz

echo "== all legs passed"
