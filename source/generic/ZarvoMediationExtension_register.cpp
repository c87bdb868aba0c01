// Registration with the host runtime.
#include "ZarvoMediationExtension_internal.h"
#include "exports.h"

// Internal linkage, so that the copy inlined into RegisterExt is the only one in the file.
static void ZarvoMediationExtensionRegisterExt() {
    // Locals on purpose: the host copies what it needs during s3eEdkRegister.
    void* funcPtrs[1];
    int flags[1];

    funcPtrs[0] = reinterpret_cast<void*>(&dummyZarvoMediation);
    flags[0] = 0;

    // The size is in bytes, not entries. The result is not ours to act on.
    s3eEdkRegister("ZarvoMediationExtension", funcPtrs, sizeof(funcPtrs), flags,
                   ZarvoMediationExtensionInit, ZarvoMediationExtensionTerminate, 0);
}

extern "C" ZARVO_EXPORT void RegisterExt() {
    ZarvoMediationExtensionRegisterExt();
}
