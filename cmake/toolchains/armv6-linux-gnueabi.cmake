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

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${ZARVO_ARM_SYSROOT})
