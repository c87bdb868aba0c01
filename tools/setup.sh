# What the two commands need, and how they get it. Sourced by tools/run.sh and
# tools/run-tests.sh: `ensure_packages main` or `ensure_packages tests`.
#
# Each line: a Debian package and the probe that tells it is there (a command, a file pattern,
# or a Python module), so that a machine with everything never calls a package tool.
main_packages=(
  "cmake          cmd:cmake"
  "g++            cmd:g++"
  "make           cmd:make"
  "openjdk-17-jdk-headless cmd:javac"
)
test_packages=(
  "libgtest-dev   file:/usr/include/gtest/gtest.h"
  "googletest     file:/usr/src/googletest/CMakeLists.txt"
  "libbenchmark-dev file:/usr/include/benchmark/benchmark.h"
  "libspdlog-dev  file:/usr/include/spdlog/spdlog.h"
  "g++-arm-linux-gnueabi cmd:arm-linux-gnueabi-g++"
  "qemu-user      cmd:qemu-arm"
  "python3-pyelftools py:elftools"
  "clang          cmd:clang++"
  "libclang-rt-14-dev file:/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a"
)

present() {
  local kind=${1%%:*} what=${1#*:}
  case $kind in
    cmd) command -v "$what" >/dev/null 2>&1 ;;
    file) compgen -G "$what" >/dev/null ;;
    py) /usr/bin/python3 -c "import $what" >/dev/null 2>&1 ||
          python3 -c "import $what" >/dev/null 2>&1 ;;
  esac
}

# ensure_packages main|tests: installs the missing packages, or says what is missing and fails.
ensure_packages() {
  local list=("${main_packages[@]}")
  [ "$1" = tests ] && list+=("${test_packages[@]}")
  local missing=() needs=() entry
  for entry in "${list[@]}"; do
    read -r pkg probe <<<"$entry"
    present "$probe" || { missing+=("$pkg"); needs+=("${probe#*:} ($pkg)"); }
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local install=(apt-get install -y --no-install-recommends "${missing[@]}")
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "error: this machine has no apt-get; install what provides these and run again:" >&2
    printf '  %s\n' "${needs[@]}" >&2
    return 1
  fi
  local sudo=()
  if [ "$(id -u)" != 0 ]; then
    if command -v sudo >/dev/null 2>&1 && { sudo -n true 2>/dev/null || [ -t 0 ]; }; then
      sudo=(sudo)
    else
      echo "error: missing packages; as root, run:" >&2
      echo "  apt-get update && ${install[*]}" >&2
      return 1
    fi
  fi
  echo "== installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq &&
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}" -qq || {
      echo "error: could not install ${missing[*]}" >&2
      return 1
    }
  for entry in "${list[@]}"; do
    read -r pkg probe <<<"$entry"
    present "$probe" || { echo "error: $pkg installed, but ${probe#*:} is still missing" >&2; return 1; }
  done
}
