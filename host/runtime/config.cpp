// The host configuration: an INI-style text of "[group]" lines and "key=value" lines, with
// ';' or '#' comments. Names are exact-case; every value is a decimal integer. A malformed line
// is reported once and skipped.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>

#include "host_runtime.h"
#include "host_runtime_testing.h"
#include "s3e_host.h"

namespace {

// Longer lines are not configuration: reported and skipped rather than kept.
constexpr size_t kMaxLine = 4096;

// Never destroyed: an extension may call exit() while other threads still read it.
std::mutex g_mu;
std::map<std::pair<std::string, std::string>, int>& g_values =
    *new std::map<std::pair<std::string, std::string>, int>;

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

bool HasControl(const std::string& s) {
    for (unsigned char c : s) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
    }
    return false;
}

// What a report quotes from the file: bytes that are not printable ASCII as \xNN, so that a
// garbage line cannot reach the terminal as it is.
std::string Escaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

// A decimal integer that fits an int (an optional sign, digits, nothing else).
bool ParseInt(const std::string& text, int* value) {
    if (text.empty() || text.find_first_of(" \t") != std::string::npos) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < INT_MIN || v > INT_MAX) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

void Report(const std::string& source, int line, const std::string& what) {
    std::fprintf(stderr, "s3e config: %s:%d: %s\n", source.c_str(), line, what.c_str());
}

int Parse(const std::string& text, const char* sourceName) {
    const std::string source = Escaped(sourceName);
    std::map<std::pair<std::string, std::string>, int> values;
    std::string group;
    bool inGroup = false;
    int bad = 0;
    int number = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(pos, end - pos);
        pos = end + 1;
        number++;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();

        if (raw.size() > kMaxLine) {
            Report(source, number, "line longer than 4096 characters, skipped");
            bad++;
            continue;
        }
        if (HasControl(raw)) {
            Report(source, number, "line holds control characters, skipped");
            bad++;
            continue;
        }
        std::string line = Trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;

        if (line[0] == '[') {
            std::string name = line.size() >= 2 && line.back() == ']'
                                   ? Trim(line.substr(1, line.size() - 2))
                                   : std::string();
            if (name.empty()) {
                Report(source, number, "malformed group line, skipped: " + Escaped(line));
                bad++;
                continue;
            }
            group = name;
            inGroup = true;
            continue;
        }

        size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? "" : Trim(line.substr(0, eq));
        if (key.empty()) {
            Report(source, number, "not a group or a key=value line, skipped: " + Escaped(line));
            bad++;
            continue;
        }
        if (!inGroup) {
            Report(source, number, "key outside any group, skipped: " + Escaped(key));
            bad++;
            continue;
        }
        std::string text = Trim(line.substr(eq + 1));
        int value = 0;
        if (!ParseInt(text, &value)) {
            Report(source, number,
                   "value of " + Escaped(key) +
                       " is not a whole decimal integer within the range of an int, skipped: " +
                       Escaped(text));
            bad++;
            continue;
        }
        auto slot = std::make_pair(group, key);
        if (values.count(slot) != 0) {
            Report(
                source, number,
                "duplicate key " + Escaped(key) + " in [" + Escaped(group) + "]; this one is used");
        }
        values[slot] = value;
    }
    std::lock_guard<std::mutex> lock(g_mu);
    g_values.swap(values);
    return bad;
}

}  // namespace

extern "C" int s3eHostConfigLoadText(const char* text, unsigned long length,
                                     const char* sourceName) {
    return Parse(std::string(text, length), sourceName != nullptr ? sourceName : "config");
}

extern "C" int s3eHostConfigLoadFile(const char* path) {
    if (path == nullptr) return Parse("", "config");
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // No file is no values; say so in case the path was mistyped.
        std::fprintf(stderr, "s3e config: %s: cannot be read (%s), no configuration values\n",
                     Escaped(path).c_str(), std::strerror(errno));
        return Parse("", path);
    }
    std::stringstream all;
    all << in.rdbuf();
    return Parse(all.str(), path);
}

extern "C" s3eResult s3eConfigGetInt(const char* group, const char* key, int* value) {
    if (group == nullptr || key == nullptr || value == nullptr) return S3E_RESULT_ERROR;
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = g_values.find({group, key});
    if (it == g_values.end()) return S3E_RESULT_ERROR;
    *value = it->second;
    return S3E_RESULT_SUCCESS;
}
