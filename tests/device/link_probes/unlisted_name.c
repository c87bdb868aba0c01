/* Calls a C function that glibc has and the device's import library does not list: the link
 * must fail, for on a device the name might not be there. */
char* getenv(const char* name);

char* zarvo_probe_unlisted(void);
char* zarvo_probe_unlisted(void) {
    return getenv("HOME");
}
