// An extension whose functions show what exthost passed them and what it reads back: word
// arguments in order, strings, and results that fill the whole word. No Java side.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "s3e_host.h"

namespace {

s3eResult Init() {
    return S3E_RESULT_SUCCESS;
}
void Terminate() {}

// Each argument in a decimal place of its own: the order shows in the result.
uintptr_t Weigh(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
    std::printf("Weigh(%ju, %ju, %ju, %ju)\n", static_cast<uintmax_t>(a), static_cast<uintmax_t>(b),
                static_cast<uintmax_t>(c), static_cast<uintmax_t>(d));
    return a + 10 * b + 100 * c + 1000 * d;
}

size_t Length(const char* text) {
    std::printf("Length(\"%s\")\n", text);
    return std::strlen(text);
}

// The word as given, back: the whole register both ways.
uintptr_t Identity(uintptr_t word) {
    return word;
}

intptr_t Negate(intptr_t value) {
    return -value;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void RegisterExt() {
    void* functions[] = {reinterpret_cast<void*>(&Weigh), reinterpret_cast<void*>(&Length),
                         reinterpret_cast<void*>(&Identity), reinterpret_cast<void*>(&Negate)};
    int flags[] = {0, 0, 0, 0};
    s3eEdkRegister("CallArgs", functions, sizeof functions, flags, Init, Terminate, 0);
}
