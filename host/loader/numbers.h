// Numbers as the user writes them on the command line: decimal digits, a '-' where the range
// goes below zero, nothing else.
#ifndef EXTHOST_NUMBERS_H
#define EXTHOST_NUMBERS_H

#include <cstdint>
#include <string>

namespace exthost {

// A whole number as a sign and a magnitude, so that one range can span a word read either way
// (from -2^63 to 2^64 - 1 on a 64-bit machine).
struct Number {
    bool negative = false;
    unsigned long long magnitude = 0;
};

struct NumberRange {
    Number min;
    Number max;
};

// The range of counts from min to max.
constexpr NumberRange CountRange(unsigned long long min, unsigned long long max) {
    return {{false, min}, {false, max}};
}

// Every value a word of `bits` bits holds, signed or unsigned.
constexpr NumberRange WordRange(int bits) {
    return {{true, 1ull << (bits - 1)}, {false, ~0ull >> (64 - bits)}};
}

// What exthost's options take. A count: far past any real run, well short of overflowing the
// total of calls.
constexpr NumberRange kCallsRange = CountRange(0, 1000000000000ull);
constexpr NumberRange kCyclesRange = CountRange(1, 1000000);
constexpr NumberRange kLocalRefLimitRange = CountRange(0, 1000000);
// Any index an int table count can reach; whether the table has it is known once registered.
constexpr NumberRange kFunctionRange = CountRange(0, 2147483647);
// A word of the machine exthost runs on: what one argument register holds.
constexpr int kWordBits = static_cast<int>(sizeof(uintptr_t) * 8);
constexpr NumberRange kWordRange = WordRange(kWordBits);

// Whether text is a number within range, into *out. Nothing else is taken: no space, no '+',
// no leading '-' where the range has no negative numbers, no empty text.
bool ParseNumber(const char* text, NumberRange range, Number* out);

// The number as a word of `bits` bits: a negative one in two's complement.
uint64_t AsWord(Number n, int bits);

// As printed: "-7", "42".
std::string ToText(Number n);

}  // namespace exthost

#endif
