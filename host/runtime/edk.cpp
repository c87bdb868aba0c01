// Extension registration, the extension error text and the VM hand-out.
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "host_runtime.h"
#include "runtime_internal.h"
#include "s3e_host.h"

namespace {

// Far more functions than any extension has; a size past it is not a table.
constexpr int kMaxFunctions = 1024;

struct Extension {
    std::string name;
    std::vector<void*> funcs;
    std::vector<int> flags;
    int funcsSize;
    s3eEdkInitFunc init;
    s3eEdkTerminateFunc terminate;
};

// Never destroyed: an extension may call exit() while other threads still use them. A deque:
// entries handed out stay where they are.
std::mutex g_mu;
std::deque<Extension>& g_extensions = *new std::deque<Extension>;
std::string& g_errorText = *new std::string;

}  // namespace

extern "C" {

s3eResult s3eEdkRegister(const char* name, void** funcPtrs, int funcPtrsSize, const int* flags,
                         s3eEdkInitFunc init, s3eEdkTerminateFunc terminate, int reserved) {
    (void)reserved;
    if (name == nullptr || funcPtrsSize < 0 || (funcPtrsSize > 0 && funcPtrs == nullptr)) {
        std::fprintf(stderr, "s3e: s3eEdkRegister called with an invalid name or table\n");
        return S3E_RESULT_ERROR;
    }
    // The size is all there is to tell where the caller's table ends: one that cannot be a
    // table is refused before anything is read past it.
    const int pointer = static_cast<int>(sizeof(void*));
    const char* wrong = funcPtrsSize % pointer != 0 ? "is not a whole number of pointers"
                        : funcPtrsSize / pointer > kMaxFunctions ? "is larger than any table"
                                                                 : nullptr;
    if (wrong != nullptr) {
        std::fprintf(stderr,
                     "s3e: s3eEdkRegister(\"%s\") refused: a function table of %d bytes %s "
                     "(%d-byte pointers, at most %d)\n",
                     name, funcPtrsSize, wrong, pointer, kMaxFunctions);
        return S3E_RESULT_ERROR;
    }
    // The caller's table and flags are its locals: copy them now.
    size_t count = static_cast<size_t>(funcPtrsSize) / sizeof(void*);
    for (size_t i = 0; i < count; i++) {
        if (funcPtrs[i] == nullptr) {
            std::fprintf(stderr,
                         "s3e: s3eEdkRegister(\"%s\") refused: function %zu of the table is a "
                         "null pointer\n",
                         name, i);
            return S3E_RESULT_ERROR;
        }
    }
    Extension e;
    e.name = name;
    e.funcs.assign(funcPtrs, funcPtrs + count);
    if (flags != nullptr) {
        e.flags.assign(flags, flags + count);
    } else {
        e.flags.assign(count, 0);
    }
    e.funcsSize = funcPtrsSize;
    e.init = init;
    e.terminate = terminate;
    std::lock_guard<std::mutex> lock(g_mu);
    g_extensions.push_back(e);
    return S3E_RESULT_SUCCESS;
}

void* s3eEdkJNIGetVM(void) {
    return host::Vm();
}

s3eResult s3eEdkErrorSetStringV(const char* fmt, va_list args) {
    if (fmt == nullptr) return S3E_RESULT_ERROR;
    char text[1024];
    std::vsnprintf(text, sizeof text, fmt, args);
    std::lock_guard<std::mutex> lock(g_mu);
    g_errorText = text;
    return S3E_RESULT_SUCCESS;
}

int s3eHostRegistrationCount(void) {
    std::lock_guard<std::mutex> lock(g_mu);
    return static_cast<int>(g_extensions.size());
}

int s3eHostGetRegistration(int index, s3eHostRegistration* out) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (index < 0 || static_cast<size_t>(index) >= g_extensions.size() || out == nullptr) return 0;
    const Extension& e = g_extensions[static_cast<size_t>(index)];
    out->name = e.name.c_str();
    out->funcs = e.funcs.data();
    out->funcCount = static_cast<int>(e.funcs.size());
    out->funcsSize = e.funcsSize;
    out->flags = e.flags.data();
    out->init = e.init;
    out->terminate = e.terminate;
    return 1;
}

const char* s3eHostErrorString(void) {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_errorText.c_str();
}

}  // extern "C"
