// An assert report from any expression, path, line, message, solution, UID and channel: the
// report is the header (cut at 2046), then the message and solution texts, within 2047, and
// the message and solution are consumed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "IwDebug.h"
#include "fuzz_host.h"

namespace {

// Splits s at NUL bytes into exactly n strings, so none holds a NUL and c_str() passes each one
// whole. Missing fields come out empty: "a\0b" with n = 5 gives "a", "b" and three empty strings.
std::vector<std::string> Fields(const std::string& s, size_t n) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (out.size() < n) {
        size_t end = s.find('\0', pos);
        if (end == std::string::npos) end = s.size();
        // After the last field pos is s.size() + 1, where substr would throw.
        out.push_back(pos <= s.size() ? s.substr(pos, end - pos) : "");
        pos = end + 1;
    }
    return out;
}

std::string Cut(const std::string& s, size_t n) {
    return s.size() > n ? s.substr(0, n) : s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Four bytes of line, four of UID and one of flags come before the text fields.
    if (size < 9) return 0;
    int line;
    unsigned uid;
    std::memcpy(&line, data, 4);
    std::memcpy(&uid, data + 4, 4);
    uint8_t flags = data[8];
    std::vector<std::string> f =
        Fields(std::string(reinterpret_cast<const char*>(data + 9), size - 9), 5);
    const std::string &expression = f[0], &file = f[1], &message = f[2], &solution = f[3],
                      &channel = f[4];

    fuzzhost::lines.clear();
    fuzzhost::shown.clear();
    fuzzhost::answer = 0;
    // The cache is keyed by string address, and a later input's channel may land on an address
    // used before.
    IwDebugClearConfigCache();
    IwDebugAssertSetUID(uid);
    if (flags & 1) IwDebugAssertIsChannelOn(channel.c_str());
    if (flags & 2) IwDebugAssertSetMessage("%s", message.c_str());
    if (flags & 4) IwDebugAssertSetSolution("%s", solution.c_str());
    int result = IwDebugAssertShow(expression.c_str(), file.c_str(), line, flags & 8);

    std::string ch = (flags & 1) ? channel : "";
    size_t slash = file.find_last_of("/\\");
    std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    char head[4096];
    if (uid != 0) {
        std::snprintf(head, sizeof head, "IwAssert failure (%s, %u).\n", ch.c_str(), uid);
    } else {
        std::snprintf(head, sizeof head,
                      "IwAssert failure:\nChannel: %s\nFile: %s\nLine: %d\nExpression: %s\n",
                      ch.c_str(), name.c_str(), line, expression.c_str());
    }
    // This leaves one place of the 2047, so after a full header a message adds only its "M".
    std::string expected = Cut(head, 2046);
    // The format is "%s", never empty: an empty value still gives the prefix and newline.
    if (flags & 2) expected += "Message: " + Cut(message, 2037) + "\n";
    if (flags & 4) expected += "\nSolution: " + Cut(solution, 1010) + "\n";
    // With a 100-character header and a 2047-character message part, 1947 characters of the
    // message remain and the solution drops out entirely.
    expected = Cut(expected, 2047);

    FUZZ_CHECK(std::strlen(g_DebugGlobals.assertText) <= 2047);
    FUZZ_CHECK(expected == g_DebugGlobals.assertText);
    FUZZ_CHECK(fuzzhost::shown.size() == 1 && fuzzhost::shown[0] == expected);
    // The host's answer of 0 gives this result and the "Continuing..." line, whether or not flag 8
    // allowed ignoring.
    FUZZ_CHECK(result == 0);
    FUZZ_CHECK(fuzzhost::lines.size() == 1 && fuzzhost::lines[0] == "Continuing...");
    FUZZ_CHECK(g_DebugGlobals.messageText[0] == '\0' && g_DebugGlobals.solutionText[0] == '\0');
    // The next input relies on this: without flag 1 its report must show an empty channel.
    FUZZ_CHECK(g_DebugGlobals.assertChannel == nullptr);
    return 0;
}
