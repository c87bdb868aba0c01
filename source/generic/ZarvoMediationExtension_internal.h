// Entry points handed to the host at registration, and their Android counterparts.
#ifndef ZARVO_MEDIATION_EXTENSION_INTERNAL_H
#define ZARVO_MEDIATION_EXTENSION_INTERNAL_H

#include "s3e_host.h"

s3eResult ZarvoMediationExtensionInit();
void ZarvoMediationExtensionTerminate();

// Unmangled, but not exported: the host only gets it through the function table.
extern "C" void dummyZarvoMediation();

s3eResult ZarvoMediationExtensionInit_platform();
void ZarvoMediationExtensionTerminate_platform();
void dummyZarvoMediation_platform();

#endif
