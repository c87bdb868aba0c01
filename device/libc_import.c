/* Link-time import library for the device's C library (Bionic's libc.so). The device files are
 * linked against this instead of the cross toolchain's glibc, so that they need "libc.so" with
 * no symbol versions and can only use functions that every Bionic since Android 2.3 has. Only
 * the names matter: nothing here is ever loaded, on the device or under qemu. Adding a name
 * here is a promise that Bionic has had it from the start. */
#define IMPORT(name)                         \
    void import_##name(void) __asm__(#name); \
    void import_##name(void) {}

IMPORT(localtime_r)
IMPORT(memcmp)
IMPORT(memcpy)
IMPORT(memmove)
IMPORT(memset)
IMPORT(raise)
IMPORT(snprintf)
IMPORT(strchr)
IMPORT(strcmp)
IMPORT(strftime)
IMPORT(strlen)
IMPORT(strncpy)
IMPORT(time)
IMPORT(vsnprintf)
