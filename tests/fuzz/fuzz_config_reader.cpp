// The host's configuration reader on any text: it never crashes, reports at most one message
// per line, and answers only for well-formed keys with decimal integer values.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_host.h"
#include "host_runtime.h"
#include "host_runtime_testing.h"
#include "s3e_host.h"

namespace {

// The reader reports malformed lines on stderr: keep that out of the fuzzer's own output.
int Quietly(const char* text, size_t size) {
    static int null = open("/dev/null", O_WRONLY);
    int saved = dup(2);
    dup2(null, 2);
    int bad = s3eHostConfigLoadText(text, size, "fuzz.cfg");
    dup2(saved, 2);
    close(saved);
    return bad;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    int bad = Quietly(text, size);
    size_t lines = 1;
    for (size_t i = 0; i < size; i++) lines += data[i] == '\n';
    FUZZ_CHECK(bad >= 0 && static_cast<size_t>(bad) <= lines);

    // Ask for every key=value line's group and key as written: an answer is a decimal integer
    // that stands in the text; no answer leaves the value alone.
    std::string all(text, size), group;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos) end = all.size();
        std::string line = all.substr(pos, end - pos);
        pos = end + 1;
        if (line.size() > 2 && line[0] == '[' && line.back() == ']') {
            group = line.substr(1, line.size() - 2);
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        int value = 0x5a5a5a5a;
        std::string key = line.substr(0, eq);
        if (s3eConfigGetInt(group.c_str(), key.c_str(), &value) == S3E_RESULT_SUCCESS) {
            FUZZ_CHECK(all.find(std::to_string(value < 0 ? -static_cast<long>(value) : value)) !=
                       std::string::npos);
        } else {
            FUZZ_CHECK(value == 0x5a5a5a5a);
        }
    }
    return 0;
}
