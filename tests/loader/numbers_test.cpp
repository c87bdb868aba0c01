// The number parser behind every count and argument of exthost: each bound of each range, every
// digit in every place, every other byte anywhere, at both word widths.
#include "numbers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace exthost {
namespace {

struct RangeCase {
    const char* name;
    NumberRange range;
    const char* below;  // the number just below min: refused
    const char* min;    // accepted
    const char* max;    // accepted
    const char* above;  // the number just above max: refused
};

void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

const RangeCase kRanges[] = {
    {"Calls", kCallsRange, "-1", "0", "1000000000000", "1000000000001"},
    {"Cycles", kCyclesRange, "0", "1", "1000000", "1000001"},
    {"LocalRefLimit", kLocalRefLimitRange, "-1", "0", "1000000", "1000001"},
    {"Function", kFunctionRange, "-1", "0", "2147483647", "2147483648"},
    {"Word32", WordRange(32), "-2147483649", "-2147483648", "4294967295", "4294967296"},
    {"Word64", WordRange(64), "-9223372036854775809", "-9223372036854775808",
     "18446744073709551615", "18446744073709551616"},
};

bool Parses(const std::string& text, NumberRange range, Number* out = nullptr) {
    Number n;
    bool ok = ParseNumber(text.c_str(), range, &n);
    if (out != nullptr) *out = n;
    return ok;
}

// What a digit string is worth, by the C library, for texts within 2^64 - 1; false past it.
bool Reference(const std::string& digits, unsigned long long* value) {
    errno = 0;
    *value = std::strtoull(digits.c_str(), nullptr, 10);
    return errno == 0;
}

// Whether -magnitude (negative) or magnitude lies in range, by plain comparisons.
bool InRange(bool negative, unsigned long long magnitude, NumberRange range) {
    if (negative && magnitude != 0) {
        return range.min.negative && magnitude <= range.min.magnitude;
    }
    return (range.min.negative || magnitude >= range.min.magnitude) &&
           magnitude <= range.max.magnitude;
}

class Range : public ::testing::TestWithParam<RangeCase> {};

TEST_P(Range, TakesEachBoundAndNothingPast) {
    const RangeCase& c = GetParam();
    Number n;
    ASSERT_TRUE(Parses(c.min, c.range, &n));
    EXPECT_EQ(ToText(n), c.min);
    ASSERT_TRUE(Parses(c.max, c.range, &n));
    EXPECT_EQ(ToText(n), c.max);
    EXPECT_FALSE(Parses(c.below, c.range)) << c.below;
    EXPECT_FALSE(Parses(c.above, c.range)) << c.above;
    // A digit more overflows whatever the digit, past max and below a negative min.
    for (char d = '0'; d <= '9'; d++) {
        EXPECT_FALSE(Parses(std::string(c.max) + d, c.range)) << c.max << d;
        if (c.below[0] == '-') {
            EXPECT_FALSE(Parses(std::string(c.below) + d, c.range)) << c.below << d;
        }
    }
    EXPECT_FALSE(Parses("99999999999999999999999", c.range));
    EXPECT_FALSE(Parses("-99999999999999999999999", c.range));
}

// Each place of each bound takes each digit in turn: accepted exactly when the number made is
// in range, and then worth what the C library makes of it.
TEST_P(Range, EveryDigitInEveryPlace) {
    const RangeCase& c = GetParam();
    for (const char* bound : {c.min, c.max}) {
        bool negative = bound[0] == '-';
        std::string digits = bound + (negative ? 1 : 0);
        for (size_t place = 0; place < digits.size(); place++) {
            for (char d = '0'; d <= '9'; d++) {
                std::string made = digits;
                made[place] = d;
                std::string text = (negative ? "-" : "") + made;
                unsigned long long value = 0;
                bool expected = Reference(made, &value) && InRange(negative, value, c.range);
                Number n;
                ASSERT_EQ(Parses(text, c.range, &n), expected) << text;
                if (expected) {
                    EXPECT_EQ(n.magnitude, value) << text;
                    EXPECT_EQ(n.negative, negative && value != 0) << text;
                }
            }
        }
    }
}

// Digits and, for a range below zero, one leading '-' are all there is: any other byte before,
// inside or after a number is refused, as is a sign alone or a second one.
TEST_P(Range, EveryOtherByteAnywhereIsRefused) {
    const RangeCase& c = GetParam();
    for (int byte = 1; byte < 256; byte++) {
        if (byte >= '0' && byte <= '9') continue;
        std::string b(1, static_cast<char>(byte));
        for (const std::string& text : {b + c.max, std::string(c.max) + b, "1" + b + "0", b}) {
            if (text == std::string("-") + c.max && c.range.min.negative) continue;
            EXPECT_FALSE(Parses(text, c.range)) << "byte " << byte << ": '" << text << "'";
        }
    }
    EXPECT_FALSE(Parses("", c.range));
    EXPECT_FALSE(Parses("--1", c.range));
    EXPECT_FALSE(Parses("-", c.range));
}

INSTANTIATE_TEST_SUITE_P(EachRange, Range, ::testing::ValuesIn(kRanges),
                         [](const auto& info) { return std::string(info.param.name); });

struct SpellingCase {
    const char* text;
    bool accepted;     // by the 64-bit word range
    const char* read;  // as printed back
};

// The same number written otherwise: leading zeros are the number, and "-0" is 0.
const SpellingCase kSpellings[] = {
    {"007", true, "7"},
    {"-007", true, "-7"},
    {"-0", true, "0"},
    {"0000000000000000000000000000018446744073709551615", true, "18446744073709551615"},
    {"+7", false, ""},
    {" 7", false, ""},
    {"7 ", false, ""},
    {"0x10", false, ""},
    {"1e3", false, ""},
    {"1.5", false, ""},
};

TEST(Spelling, LeadingZerosAndMinusZero) {
    for (const SpellingCase& c : kSpellings) {
        Number n;
        ASSERT_EQ(Parses(c.text, WordRange(64), &n), c.accepted) << c.text;
        if (c.accepted) {
            EXPECT_EQ(ToText(n), c.read) << c.text;
        }
    }
}

struct WordCase {
    const char* text;
    int bits;
    uint64_t word;  // as the machine's register holds it
};

// Both widths: a negative number is its two's complement in the word, the largest unsigned
// value all ones.
const WordCase kWords[] = {
    {"0", 32, 0},
    {"42", 32, 42},
    {"-1", 32, 0xffffffffu},
    {"-7", 32, 0xfffffff9u},
    {"-2147483648", 32, 0x80000000u},
    {"2147483647", 32, 0x7fffffffu},
    {"4294967295", 32, 0xffffffffu},
    {"0", 64, 0},
    {"42", 64, 42},
    {"-1", 64, 0xffffffffffffffffu},
    {"-7", 64, 0xfffffffffffffff9u},
    {"-9223372036854775808", 64, 0x8000000000000000u},
    {"9223372036854775807", 64, 0x7fffffffffffffffu},
    {"18446744073709551615", 64, 0xffffffffffffffffu},
    {"4294967296", 64, 0x100000000u},
};

TEST(Word, EachWidthHoldsTheNumberInTwosComplement) {
    for (const WordCase& c : kWords) {
        Number n;
        ASSERT_TRUE(Parses(c.text, WordRange(c.bits), &n)) << c.text;
        EXPECT_EQ(AsWord(n, c.bits), c.word) << c.text << " in " << c.bits << " bits";
    }
}

// The range exthost's --arg takes is its own machine's word.
TEST(Word, ArgumentsTakeTheWordOfThisMachine) {
    EXPECT_EQ(kWordBits, static_cast<int>(sizeof(void*) * 8));
    Number n;
    ASSERT_TRUE(Parses("-1", kWordRange, &n));
    EXPECT_EQ(AsWord(n, kWordBits), static_cast<uint64_t>(static_cast<uintptr_t>(-1)));
}

}  // namespace
}  // namespace exthost
