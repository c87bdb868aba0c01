/* A 64-bit division: the compiler calls libgcc's __aeabi_ldivmod, whose division by zero
 * calls raise() from libc. */
long long zarvo_probe_divide(long long a, long long b);
long long zarvo_probe_divide(long long a, long long b) {
    return a / b;
}
