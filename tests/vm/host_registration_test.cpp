// The host's function table size check, for both pointer widths, without a VM: a size is a
// table exactly when it is a whole number of pointers, from none to the limit in entries.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "runtime_internal.h"

namespace {

struct Width {
    const char* name;
    int pointerBytes;
};

void PrintTo(const Width& w, std::ostream* os) {
    *os << w.name;
}

const Width kWidths[] = {{"FourBytePointers", 4}, {"EightBytePointers", 8}};

class TableSize : public ::testing::TestWithParam<Width> {};

TEST_P(TableSize, IsATableExactlyWhenWholePointersUpToTheLimitInEntries) {
    const int pointer = GetParam().pointerBytes;
    std::set<int> tables;
    for (int entries = 0; entries <= host::kMaxTableEntries; entries++) {
        tables.insert(entries * pointer);
    }
    for (int bytes = -3 * pointer; bytes <= (host::kMaxTableEntries + 3) * pointer; bytes++) {
        SCOPED_TRACE(bytes);
        const char* why = host::TableSizeRefusal(bytes, pointer);
        EXPECT_EQ(why == nullptr, tables.count(bytes) == 1) << (why != nullptr ? why : "");
        std::string expected = bytes < 0                  ? "is negative"
                               : bytes % pointer != 0     ? "is not a whole number of pointers"
                               : tables.count(bytes) == 0 ? "holds more entries than any table"
                                                          : "";
        EXPECT_EQ(why != nullptr ? why : "", expected);
    }
    // The far ends of an int.
    EXPECT_STREQ(host::TableSizeRefusal(2147483647, pointer), "is not a whole number of pointers");
    EXPECT_STREQ(host::TableSizeRefusal(-2147483647 - 1, pointer), "is negative");
    EXPECT_STREQ(host::TableSizeRefusal(2147483647 / pointer * pointer, pointer),
                 "holds more entries than any table");
}

INSTANTIATE_TEST_SUITE_P(BothWidths, TableSize, ::testing::ValuesIn(kWidths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
