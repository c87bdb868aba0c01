#!/usr/bin/env bash
# Checks the binary shape of a built libZarvoMediationExtension.so:
#   the two exports, dummyZarvoMediation unmangled and hidden, the host imports of the
#   configuration (and no other host or C++ runtime symbol), NEEDED host runtime and libc only;
#   with --arm also the ELF class, EABI and the build attributes of the target; with --device
#   the same, the exact NEEDED entries of a device file (Bionic's libc.so, no glibc), and each
#   name it imports a function of the import library IMPORT or of the host runtime HOST, with no
#   version and not weak (no start files' names such as __cxa_finalize or __gmon_start__).
#   The hidden functions are read from SYMBOLS, the unstripped file of a stripped LIBRARY.
# Usage: check_library_abi.sh READELF NM release|debug LIBRARY [--arm|--device IMPORT HOST]
#                             [--symbols SYMBOLS] --marker NAME
set -u
readelf=$1 nm=$2 config=$3 lib=$4
shift 4
arm="" symbols=$lib import="" host="" marker=""
usage() {
  echo "usage: check_library_abi.sh READELF NM release|debug LIBRARY [--arm|--device IMPORT HOST]" \
    "[--symbols FILE] --marker NAME"
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --arm) arm=$1 ;;
    --device) [ $# -ge 3 ] || usage; arm=$1 import=$2 host=$3; shift 2 ;;
    --symbols) [ $# -ge 2 ] || usage; symbols=$2; shift ;;
    --marker) [ $# -ge 2 ] || usage; marker=$2; shift ;;
    *) usage ;;
  esac
  shift
done
[ -n "$marker" ] || { echo "usage: check_library_abi.sh: --marker NAME is needed"; exit 2; }
status=0
fail() { echo "FAIL: $*"; status=1; }

[ -f "$lib" ] || { echo "FAIL: no library at $lib"; exit 1; }
[ -f "$symbols" ] || { echo "FAIL: no symbols file at $symbols"; exit 1; }

exports=$("$nm" -D --defined-only "$lib" | awk '$2 ~ /^[TWDBRV]$/ {print $3}' | sort)
expected_exports=$(printf '%s\n' RegisterExt "$marker" | sort)
[ "$exports" = "$expected_exports" ] || fail "exports are [$exports], want [$expected_exports]"

# Unmangled, present, and local (hidden) in the full symbol table.
"$nm" "$symbols" | grep -qE ' t dummyZarvoMediation$' ||
  fail "dummyZarvoMediation is not an unmangled hidden function"
"$nm" -D "$lib" | grep -q 'dummyZarvoMediation' && fail "dummyZarvoMediation is exported"

edk="s3eEdkErrorSetStringV s3eEdkJNIGetVM s3eEdkRegister s3eEdkThreadRunOnOSAsyncV s3eEdkThreadRunOnOSV"
debug_only="s3eConfigGetInt s3eDebugAssertShow s3eDebugErrorShow s3eDebugIsDebuggerPresent s3eDebugSetInt s3eDebugTraceLine s3eTimerGetUTC"
want=$edk
[ "$config" = debug ] && want="$edk $debug_only"
want=$(printf '%s\n' $want | sort)
undefined=$("$nm" -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort)
imports=$(printf '%s\n' $undefined | grep '^s3e' | sort)
[ "$imports" = "$want" ] || fail "host imports are [$(echo $imports)], want [$(echo $want)]"
count=$(printf '%s\n' $imports | grep -c .)
echo "host imports: $count"

# The assert and error operations stay in the debug library although nothing in it calls them.
if [ "$config" = debug ]; then
  defined=$("$nm" -C "$symbols")
  for op in IwDebugAssertShow IwDebugErrorShow IwDebugAssertSetMessage IwDebugAssertSetSolution \
            IwAssertRegisterCallback IwDebugErrorRegisterCallback IwDebugTraceChannelSwitch \
            IwDebugClearConfigCache IwDebugTraceDisable; do
    echo "$defined" | grep -qE " t $op\(" || fail "debug library lacks $op"
  done
  echo "$defined" | grep -qE ' [bBdD] g_DebugGlobals$' || fail "debug library lacks g_DebugGlobals"
fi

# Nothing of the C++ runtime or the unwinder may be needed.
cxx=$(printf '%s\n' $undefined | grep -E '^(_Z|__cxa_(allocate|throw|guard|begin|end|pure|atexit)|__gxx|_Unwind|__aeabi_unwind)' || true)
[ -z "$cxx" ] || fail "C++ runtime symbols needed: $(echo $cxx)"

needed=$("$readelf" -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
if [ "$arm" = --device ]; then
  # The release library uses nothing of libc, so it must not need it.
  want_needed="libs3e_android.so"
  [ "$config" = debug ] && want_needed="libc.so libs3e_android.so"
  [ "$(echo $needed)" = "$want_needed" ] || fail "NEEDED is [$(echo $needed)], want [$want_needed]"
else
  # libc may be absent where nothing of it is used (the release configuration).
  case "$(echo $needed)" in
    "libs3e_android.so" | "libc.so libs3e_android.so" | "libc.so.6 libs3e_android.so") ;;
    *) fail "NEEDED is [$(echo $needed)], want libs3e_android.so and libc only" ;;
  esac
fi

"$readelf" -d "$lib" | grep -qE '\((RPATH|RUNPATH)\)' && fail "has a library search path"

# A device file may import only what the device gives it: Bionic's functions that the import
# library lists, and the host runtime's. Anything else resolves to nothing there.
if [ "$arm" = --device ]; then
  for f in "$import" "$host"; do
    [ -f "$f" ] || { echo "FAIL: no library at $f"; exit 1; }
  done
  given=$({ "$nm" -D --defined-only "$import"; "$nm" -D --defined-only "$host"; } |
    awk '$2 == "T" {print $3}' | sort -u)
  [ -n "$given" ] || fail "no function defined by $import or $host"
  while read -r kind name; do
    [ -n "$kind" ] || continue
    [ "$kind" = U ] || fail "$name is imported as '$kind', not as a plain undefined function"
    case $name in *@*) fail "$name is imported with a symbol version" ;; esac
    grep -qxF "${name%%@*}" <<<"$given" ||
      fail "$name is defined neither by the import library nor by the host runtime"
  done < <("$nm" -D --undefined-only "$lib" | awk '{print $1, $2}')
fi

if [ -n "$arm" ]; then
  header=$("$readelf" -h "$lib")
  echo "$header" | grep -q 'Class:.*ELF32' || fail "not ELF32"
  echo "$header" | grep -q 'Machine:.*ARM' || fail "not ARM"
  echo "$header" | grep -q 'Version5 EABI' || fail "not EABI version 5"
  echo "$header" | grep -q 'soft-float ABI' || fail "not the soft-float ABI"
  attrs=$("$readelf" -A "$lib")
  echo "$attrs" | grep -q 'Tag_CPU_arch: v6$' || fail "CPU arch is not ARMv6"
  echo "$attrs" | grep -q 'Tag_FP_arch: VFPv2' || fail "FP arch is not VFPv2"
  # Floating point arguments in core registers: no VFP-register passing.
  echo "$attrs" | grep -q 'Tag_ABI_VFP_args: VFP registers' && fail "passes arguments in VFP registers"
fi

[ $status = 0 ] && echo "ABI of $lib ($config${arm:+, arm}): OK"
exit $status
