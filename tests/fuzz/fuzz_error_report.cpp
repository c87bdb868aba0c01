// An error report from any text: "Error" for an empty one, else the text cut at 2046, left in
// the message buffer and shown as it is.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "IwDebug.h"
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    fuzzhost::shown.clear();

    // As a format when it has no conversions, else as the value of "%s".
    bool plain = text.find('%') == std::string::npos;
    const char* volatile fmt = plain ? text.c_str() : "%s";
    IwDebugErrorShow(fmt, text.c_str());

    std::string expected = text.empty() ? "Error" : text.substr(0, 2046);
    FUZZ_CHECK(fuzzhost::shown.size() == 1);
    FUZZ_CHECK(fuzzhost::shown[0] == expected);
    FUZZ_CHECK(std::strlen(g_DebugGlobals.messageText) <= 2046);
    FUZZ_CHECK(std::string(g_DebugGlobals.messageText) == (text.empty() ? "" : expected));
    return 0;
}
