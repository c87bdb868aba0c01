# 32-bit ARM: ARMv6 with VFP, soft-float calling convention (armel: floating point arguments
# travel in core registers). Debian's g++-arm-linux-gnueabi; tests run under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv6)

set(_triple arm-linux-gnueabi)
set(CMAKE_C_COMPILER ${_triple}-gcc)
set(CMAKE_CXX_COMPILER ${_triple}-g++)
set(CMAKE_READELF ${_triple}-readelf)
set(CMAKE_NM ${_triple}-nm)

set(_arch "-march=armv6 -mfpu=vfp -mfloat-abi=softfp -marm")
set(CMAKE_C_FLAGS_INIT "${_arch}")
set(CMAKE_CXX_FLAGS_INIT "${_arch}")

set(ZARVO_ARM_SYSROOT /usr/${_triple} CACHE PATH "Target root of the cross toolchain")
set(CMAKE_FIND_ROOT_PATH ${ZARVO_ARM_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The oldest devices' core (ARM1176JZF-S: ARMv6, VFPv2). qemu's default core runs every later
# instruction set too, so an ARMv7-only instruction would pass every test and trap on the phone.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -cpu arm1176 -L ${ZARVO_ARM_SYSROOT})
