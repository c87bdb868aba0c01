# What the two commands need, and how they get it. Sourced by tools/run.sh and
# tools/run-tests.sh: `ensure_packages main` or `ensure_packages tests`.
#
# Each line: a Debian package and the probe that tells it is there (a command, a file pattern,
# a Python module, or the fuzzer runtime of a compiler), so that a machine with everything never
# calls a package tool.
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
  "valgrind       file:/usr/include/valgrind/callgrind.h"
  "python3-pyelftools py:elftools"
  "clang          cmd:clang++"
  "libclang-rt-14-dev fuzzer:clang++"
  "lld            cmd:ld.lld"
)

present() {
  local kind=${1%%:*} what=${1#*:} runtime
  case $kind in
    cmd) command -v "$what" >/dev/null 2>&1 ;;
    file) compgen -G "$what" >/dev/null ;;
    py) /usr/bin/python3 -c "import $what" >/dev/null 2>&1 ||
          python3 -c "import $what" >/dev/null 2>&1 ;;
    # The compiler the fuzz preset uses names its own runtime (a bare name when it has none).
    fuzzer) command -v "$what" >/dev/null 2>&1 &&
              runtime=$("$what" -print-file-name="libclang_rt.fuzzer-$("$what" -dumpmachine |
                        cut -d- -f1).a") && [ -f "$runtime" ] ;;
    *) echo "error: tools/setup.sh: unknown probe kind '$kind' in '$1'" >&2; return 2 ;;
  esac
}

# ensure_packages main|tests: installs the missing packages, or says what is missing and fails.
ensure_packages() {
  local list=("${main_packages[@]}") missing=() needs=() entry pkg probe status
  case $# in 1) ;; *) echo "error: ensure_packages takes main or tests, not '$*'" >&2; return 2 ;; esac
  case $1 in
    main) ;;
    tests) list+=("${test_packages[@]}") ;;
    *) echo "error: ensure_packages takes main or tests, not '$1'" >&2; return 2 ;;
  esac
  for entry in "${list[@]}"; do
    read -r pkg probe <<<"$entry"
    present "$probe" && continue
    status=$?
    [ $status -eq 2 ] && return 2
    missing+=("$pkg")
    needs+=("${probe#*:} ($pkg)")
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
