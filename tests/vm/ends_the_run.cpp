// A bad extension that ends the process, or leaves work that never ends, from one place chosen
// when built (ENDS_IN): 0 exit(42) in initialise, 1 exit(43) in the function, 2 exit(44) in a
// function it hands to the OS thread, 3 exit(45) in terminate, 4 a function handed to the OS
// thread with s3eEdkThreadRunOnOSAsync that never returns.
#include <unistd.h>

#include <cstdlib>

#include "edk_helpers.h"

namespace {

void* ExitThere(void*) {
    std::exit(44);
}

void* Forever(void*) {
    for (;;) pause();
}

s3eEdkThreadFunc Func(void* (*f)(void*)) {
    return reinterpret_cast<s3eEdkThreadFunc>(reinterpret_cast<void (*)()>(f));
}

s3eResult Init() {
    if (ENDS_IN == 0) std::exit(42);
    if (ENDS_IN == 4) return s3eEdkThreadRunOnOSAsync(Func(&Forever), 1, nullptr);
    return S3E_RESULT_SUCCESS;
}

void Function() {
    if (ENDS_IN == 1) std::exit(43);
    if (ENDS_IN == 2) s3eEdkThreadRunOnOS(Func(&ExitThere), 1, nullptr);
}

void Terminate() {
    if (ENDS_IN == 3) std::exit(45);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void RegisterExt() {
    void* funcs[1] = {reinterpret_cast<void*>(&Function)};
    int flags[1] = {0};
    s3eEdkRegister("EndsTheRun", funcs, sizeof(funcs), flags, Init, Terminate, 0);
}
