// A bad extension whose RegisterExt is a data object, not a function.
extern "C" {
__attribute__((visibility("default"))) int RegisterExt[4] = {1, 2, 3, 4};
}
