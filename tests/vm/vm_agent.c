/* A VM agent that does nothing: a library the VM itself maps while it starts. */
__attribute__((visibility("default"))) int Agent_OnLoad(void* vm, char* options, void* reserved) {
    (void)vm;
    (void)options;
    (void)reserved;
    return 0;
}
