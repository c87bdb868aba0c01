#include "numbers.h"

namespace exthost {
namespace {

// a < b
bool Below(Number a, Number b) {
    if (a.negative != b.negative) return a.negative && (a.magnitude != 0 || b.magnitude != 0);
    return a.negative ? a.magnitude > b.magnitude : a.magnitude < b.magnitude;
}

}  // namespace

bool ParseNumber(const char* text, NumberRange range, Number* out) {
    Number n;
    const char* p = text;
    if (*p == '-' && range.min.negative) {
        n.negative = true;
        p++;
    }
    // The largest magnitude this sign may reach; digits past it are refused as they come, so
    // that no text overflows.
    unsigned long long limit = n.negative ? range.min.magnitude : range.max.magnitude;
    if (*p == '\0') return false;
    for (; *p != '\0'; p++) {
        if (*p < '0' || *p > '9') return false;
        unsigned digit = static_cast<unsigned>(*p - '0');
        if (digit > limit || n.magnitude > (limit - digit) / 10) return false;
        n.magnitude = n.magnitude * 10 + digit;
    }
    if (n.magnitude == 0) n.negative = false;  // "-0" is 0
    if (Below(n, range.min) || Below(range.max, n)) return false;
    *out = n;
    return true;
}

uint64_t AsWord(Number n, int bits) {
    uint64_t word = n.negative ? 0 - n.magnitude : n.magnitude;
    return bits >= 64 ? word : word & ((uint64_t{1} << bits) - 1);
}

std::string ToText(Number n) {
    return (n.negative ? "-" : "") + std::to_string(n.magnitude);
}

}  // namespace exthost
