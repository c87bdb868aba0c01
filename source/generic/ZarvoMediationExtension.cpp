// Generic entry points: each forwards to the Android layer, which does the work.
#include "ZarvoMediationExtension_internal.h"

s3eResult ZarvoMediationExtensionInit() {
    return ZarvoMediationExtensionInit_platform();
}

void ZarvoMediationExtensionTerminate() {
    ZarvoMediationExtensionTerminate_platform();
}

extern "C" void dummyZarvoMediation() {
    dummyZarvoMediation_platform();
}
