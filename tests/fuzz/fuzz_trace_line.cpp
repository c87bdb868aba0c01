// A trace line from any channel name, text and timer value: always one line, terminated, at
// most 2047 characters, and exactly the stamp, ".mmm ", "channel: " and the text, cut at the end.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "IwDebug.h"
#include "fuzz_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    int64_t utc;
    std::memcpy(&utc, data, sizeof utc);
    bool withChannel = data[8] & 1;
    std::string rest(reinterpret_cast<const char*>(data + 9), size - 9);
    size_t split = rest.find('\0');
    std::string channel = rest.substr(0, split);
    std::string text = split == std::string::npos ? "" : rest.substr(split + 1);
    text = text.substr(0, text.find('\0'));

    fuzzhost::lines.clear();
    fuzzhost::utc = utc;
    IwDebugTraceSetTraceChannel(withChannel ? channel.c_str() : nullptr);
    IwDebugTraceLinePrintf("%s", text.c_str());

    FUZZ_CHECK(fuzzhost::lines.size() == 1);
    FUZZ_CHECK(g_DebugGlobals.traceChannel == nullptr);
    const std::string& line = fuzzhost::lines[0];
    FUZZ_CHECK(line.size() <= 2047);
    FUZZ_CHECK(line.find('\n') == std::string::npos || text.find('\n') != std::string::npos ||
               channel.find('\n') != std::string::npos);

    char millis[16];
    std::snprintf(millis, sizeof millis, ".%03d ", static_cast<int>(utc % 1000));
    std::string expected = line.substr(0, 17) + millis;
    if (withChannel) expected += channel + ": ";
    expected += text;
    if (expected.size() > 2047) expected.resize(2047);
    FUZZ_CHECK(line == expected);
    return 0;
}
