// An extension library that registers two extensions from one RegisterExt.
#include "s3e_host.h"

static s3eResult Init() {
    return S3E_RESULT_SUCCESS;
}
static void Terminate() {}
static void Function() {}

extern "C" __attribute__((visibility("default"))) void RegisterExt() {
    void* funcs[1] = {reinterpret_cast<void*>(&Function)};
    int flags[1] = {0};
    s3eEdkRegister("First", funcs, sizeof(funcs), flags, Init, Terminate, 0);
    s3eEdkRegister("Second", funcs, sizeof(funcs), flags, Init, Terminate, 0);
}
