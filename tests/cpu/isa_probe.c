/* Loads 0x1234 into r0 with the ARMv7-only movw (argument "armv7") or with its ARMv6 form, and
 * exits 0 when the value arrived. movw is emitted as a raw word: the assembler would refuse it
 * for -march=armv6, and the object's attributes still claim ARMv6, as they would for an ARMv7
 * instruction slipped in by inline assembly. On an ARMv6 core the movw dies with SIGILL.
 * Usage: isa_probe armv6|armv7 */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    unsigned value;
    if (argc != 2 || (strcmp(argv[1], "armv6") != 0 && strcmp(argv[1], "armv7") != 0)) {
        fprintf(stderr, "usage: isa_probe armv6|armv7\n");
        return 2;
    }
    if (strcmp(argv[1], "armv7") == 0) {
        __asm__ volatile(
            ".inst 0xe3010234\n\t" /* movw r0, #0x1234 */
            "mov %0, r0"
            : "=r"(value)
            :
            : "r0");
    } else {
        __asm__ volatile(
            "mov r0, #0x1200\n\t"
            "orr r0, r0, #0x34\n\t"
            "mov %0, r0"
            : "=r"(value)
            :
            : "r0");
    }
    printf("%s form: r0 = 0x%x\n", argv[1], value);
    return value == 0x1234 ? 0 : 1;
}
