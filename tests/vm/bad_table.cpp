// A bad extension whose function table cannot be called through, built once per fault
// (BAD_TABLE): a null entry, a size far past any table, a size that is no whole number of
// pointers.
#include "s3e_host.h"

static s3eResult Init() {
    return S3E_RESULT_SUCCESS;
}
static void Terminate() {}
static void Function() {}

extern "C" __attribute__((visibility("default"))) void RegisterExt() {
    void* funcs[2] = {nullptr, reinterpret_cast<void*>(&Function)};
    int flags[2] = {0, 0};
#if BAD_TABLE == 1
    int size = sizeof(funcs);  // entry 0 is null
#elif BAD_TABLE == 2
    funcs[0] = reinterpret_cast<void*>(&Function);
    int size = 0x7ffffff8;
#else
    funcs[0] = reinterpret_cast<void*>(&Function);
    int size = sizeof(funcs) - 2;
#endif
    s3eEdkRegister("BadTable", funcs, size, flags, Init, Terminate, 0);
}
