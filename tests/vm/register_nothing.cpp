// An extension library whose RegisterExt registers nothing.
extern "C" __attribute__((visibility("default"))) void RegisterExt() {}
