// A bad extension that ends the process, or leaves work that never ends, from one place chosen
// when built (ENDS_IN): 0 exit(42) in initialise, 1 exit(43) in the function, 2 exit(44) in a
// function it hands to the OS thread, 3 exit(45) in terminate, 4 a function handed to the OS
// thread with s3eEdkThreadRunOnOSAsync that never returns.
#include <unistd.h>

#include <cstdarg>
#include <cstdlib>

#include "s3e_host.h"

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

void* RunOnOs(s3eEdkThreadFunc func, int argc, ...) {
    va_list args;
    va_start(args, argc);
    void* result = s3eEdkThreadRunOnOSV(func, argc, args);
    va_end(args);
    return result;
}

s3eResult RunOnOsAsync(s3eEdkThreadFunc func, int argc, ...) {
    va_list args;
    va_start(args, argc);
    s3eResult result = s3eEdkThreadRunOnOSAsyncV(func, argc, args);
    va_end(args);
    return result;
}

s3eResult Init() {
    if (ENDS_IN == 0) std::exit(42);
    if (ENDS_IN == 4) return RunOnOsAsync(Func(&Forever), 1, nullptr);
    return S3E_RESULT_SUCCESS;
}

void Function() {
    if (ENDS_IN == 1) std::exit(43);
    if (ENDS_IN == 2) RunOnOs(Func(&ExitThere), 1, nullptr);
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
