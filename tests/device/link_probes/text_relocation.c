/* Compiled without -fpic: the address of the counter sits in the code, which then needs a
 * relocation in a read-only segment. */
static int counter;

int* zarvo_probe_counter(void);
int* zarvo_probe_counter(void) {
    return &counter;
}
