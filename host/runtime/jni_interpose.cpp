// The VM's JNI function table, changed through JVMTI: how the host counts global references
// and holds local references to the device's rule without touching the VM.
#include <cstdio>

#include "runtime_internal.h"

namespace host {

jvmtiEnv* InterposeJni(JavaVM* vm, const char* what, void (*edit)(jniNativeInterface* table)) {
    jvmtiEnv* jvmti = nullptr;
    jniNativeInterface* table = nullptr;
    bool ok = vm->GetEnv(reinterpret_cast<void**>(&jvmti), JVMTI_VERSION_1_2) == JNI_OK &&
              jvmti->GetJNIFunctionTable(&table) == JVMTI_ERROR_NONE;
    if (ok) {
        edit(table);
        ok = jvmti->SetJNIFunctionTable(table) == JVMTI_ERROR_NONE;
        jvmti->Deallocate(reinterpret_cast<unsigned char*>(table));
    }
    if (!ok) {
        std::fprintf(stderr, "s3e: the VM's JNI functions cannot be interposed: %s not counted\n",
                     what);
        return nullptr;
    }
    return jvmti;
}

}  // namespace host
