/* Run-time stand-in for the device's libc.so under qemu-arm with glibc: an empty object whose
 * soname is "libc.so" and which needs libc.so.6, so glibc's loader satisfies a device file's
 * NEEDED entry and resolves its unversioned references from glibc. Tests only; never shipped. */
typedef int zarvo_empty_translation_unit;
