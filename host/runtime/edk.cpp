// Extension registration, the extension error text and the VM hand-out.
#include <link.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "host_runtime.h"
#include "runtime_internal.h"
#include "s3e_host.h"

namespace {

struct Code {
    uintptr_t addr;
    const char* object = nullptr;  // the loaded object whose LOAD segment holds addr
    bool executable = false;
};

// Whether addr lies in an executable LOAD segment of a loaded object: what can be called.
Code FindCode(const void* addr) {
    Code code = {reinterpret_cast<uintptr_t>(addr)};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* p) {
            Code& code = *static_cast<Code*>(p);
            for (int i = 0; i < info->dlpi_phnum; i++) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
                if (ph.p_type == PT_LOAD && code.addr >= begin && code.addr - begin < ph.p_memsz) {
                    code.object = info->dlpi_name != nullptr && *info->dlpi_name != '\0'
                                      ? info->dlpi_name
                                      : "the program";
                    code.executable = (ph.p_flags & PF_X) != 0;
                    return 1;
                }
            }
            return 0;
        },
        &code);
    return code;
}

// Why what a registration hands over as function what cannot be called ("" when it can).
std::string NotCode(const void* addr) {
    Code code = FindCode(addr);
    char text[512];
    if (code.object == nullptr) {
        std::snprintf(text, sizeof text, "is not code: %p lies in no loaded object", addr);
    } else if (!code.executable) {
        std::snprintf(text, sizeof text,
                      "is not code: %p lies in a segment of %s that is not executable", addr,
                      code.object);
    } else {
        return "";
    }
    return text;
}

}  // namespace

namespace host {

const char* TableSizeRefusal(int bytes, int pointerBytes) {
    if (bytes < 0) return "is negative";
    if (bytes % pointerBytes != 0) return "is not a whole number of pointers";
    if (bytes / pointerBytes > kMaxTableEntries) return "holds more entries than any table";
    return nullptr;
}

}  // namespace host

namespace {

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

int s3eHostIsCode(const void* addr) {
    return FindCode(addr).executable ? 1 : 0;
}

s3eResult s3eEdkRegister(const char* name, void** funcPtrs, int funcPtrsSize, const int* flags,
                         s3eEdkInitFunc init, s3eEdkTerminateFunc terminate, int reserved) {
    (void)reserved;
    if (name == nullptr || (funcPtrsSize > 0 && funcPtrs == nullptr)) {
        std::fprintf(stderr, "s3e: s3eEdkRegister called with an invalid name or table\n");
        return S3E_RESULT_ERROR;
    }
    // The size is all there is to tell where the caller's table ends: one that cannot be a
    // table is refused before anything is read past it.
    const int pointer = static_cast<int>(sizeof(void*));
    const char* wrong = host::TableSizeRefusal(funcPtrsSize, pointer);
    if (wrong != nullptr) {
        std::fprintf(stderr,
                     "s3e: s3eEdkRegister(\"%s\") refused: a function table of %d bytes %s "
                     "(%d-byte pointers, at most %d entries)\n",
                     name, funcPtrsSize, wrong, pointer, host::kMaxTableEntries);
        return S3E_RESULT_ERROR;
    }
    // The caller's table and flags are its locals: copy them now. An entry that is no code
    // would crash the first call, far from here.
    size_t count = static_cast<size_t>(funcPtrsSize) / sizeof(void*);
    for (size_t i = 0; i < count; i++) {
        std::string why = funcPtrs[i] == nullptr ? "is a null pointer" : NotCode(funcPtrs[i]);
        if (!why.empty()) {
            std::fprintf(stderr,
                         "s3e: s3eEdkRegister(\"%s\") refused: function %zu of the table %s\n",
                         name, i, why.c_str());
            return S3E_RESULT_ERROR;
        }
    }
    const std::pair<const char*, const void*> callbacks[] = {
        {"initialise", reinterpret_cast<const void*>(init)},
        {"terminate", reinterpret_cast<const void*>(terminate)},
    };
    for (const auto& [what, callback] : callbacks) {
        std::string why = callback != nullptr ? NotCode(callback) : "";
        if (!why.empty()) {
            std::fprintf(stderr, "s3e: s3eEdkRegister(\"%s\") refused: the %s callback %s\n", name,
                         what, why.c_str());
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
