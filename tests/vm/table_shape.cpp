// An extension whose function table has the shape ZARVO_TABLE asks for, "ENTRIES BYTES NULL_AT
// DATA_AT" (BYTES w: ENTRIES whole pointers; NULL_AT, DATA_AT -1: none): one library for every
// entry position and size bound of the host's registration checks.
#include <cstdio>
#include <cstdlib>

#include "s3e_host.h"

namespace {

// Room past any size the host takes, so that a host reading too far still reads this table.
constexpr int kRoom = 4096;
void* g_funcs[kRoom];
int g_flags[kRoom];
int g_data[4] = {1, 2, 3, 4};  // what a data entry points at

s3eResult Init() {
    return S3E_RESULT_SUCCESS;
}
void Terminate() {}
void Function() {}

}  // namespace

extern "C" __attribute__((visibility("default"))) void RegisterExt() {
    int entries = 1, nullAt = -1, dataAt = -1;
    char bytesText[16] = "w";
    const char* shape = std::getenv("ZARVO_TABLE");
    if (shape != nullptr)
        std::sscanf(shape, "%d %15s %d %d", &entries, bytesText, &nullAt, &dataAt);
    for (int i = 0; i < kRoom; i++) g_funcs[i] = reinterpret_cast<void*>(&Function);
    if (nullAt >= 0 && nullAt < kRoom) g_funcs[nullAt] = nullptr;
    if (dataAt >= 0 && dataAt < kRoom) g_funcs[dataAt] = g_data;
    int bytes = bytesText[0] == 'w' ? entries * static_cast<int>(sizeof(void*))
                                    : static_cast<int>(std::strtol(bytesText, nullptr, 10));
    s3eEdkRegister("TableShape", g_funcs, bytes, g_flags, Init, Terminate, 0);
}
