// The shared strict reader's optional and nullable flags are independent: a member may
// be left out without being allowed to be null, and the other way round.
#include <gmock/gmock.h>

#include <array>

#include "wire/strict_json_record.h"

namespace corvane::wire {
namespace {

using ::testing::HasSubstr;

constexpr std::array kFields{
    FieldSpec{"required", FieldType::String},
    FieldSpec{"mayBeLeftOut", FieldType::Boolean, true, false},
    FieldSpec{"mayBeNull", FieldType::UInt16, false, true},
};

TEST(StrictRecordExtensions, OptionalAndNullableAreSeparateRules) {
    auto read = read_strict_record(R"({"required":"r","mayBeNull":null})", kFields);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.values[0], FieldValue("r"));
    EXPECT_TRUE(std::holds_alternative<Absent>(read.values[1]));
    EXPECT_TRUE(std::holds_alternative<Absent>(read.values[2]));

    read = read_strict_record(R"({"required":"r","mayBeLeftOut":true,"mayBeNull":7})", kFields);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.values[1], FieldValue(true));
    EXPECT_EQ(read.values[2], FieldValue(std::uint16_t{7}));

    EXPECT_THAT(read_strict_record(R"({"required":"r","mayBeLeftOut":null,"mayBeNull":1})", kFields).error,
                HasSubstr("invalid type: null, expected a boolean for `mayBeLeftOut`"));
    EXPECT_THAT(read_strict_record(R"({"required":"r"})", kFields).error, HasSubstr("missing field `mayBeNull`"));
}

TEST(StrictRecordExtensions, ListReadsEveryElementAsItsOwnRecord) {
    // Duplicates are per record: the same key in two elements is fine.
    auto list = read_strict_record_list(R"([{"required":"a","mayBeNull":1},["b",false,null]])", kFields);
    ASSERT_EQ(list.error, "");
    ASSERT_EQ(list.records.size(), 2u);
    EXPECT_EQ(list.records[0][0], FieldValue("a"));
    EXPECT_EQ(list.records[1][1], FieldValue(false));

    // An unknown member may hold a list of records of its own without confusing the reader.
    list = read_strict_record_list(R"([{"x":[{"required":1}],"required":"a","mayBeNull":2}])", kFields);
    ASSERT_EQ(list.error, "");
    EXPECT_EQ(list.records[0][2], FieldValue(std::uint16_t{2}));

    EXPECT_THAT(read_strict_record_list(R"([{"required":"a","mayBeNull":1},{"mayBeNull":1}])", kFields).error,
                HasSubstr("missing field `required`"));
}

}  // namespace
}  // namespace corvane::wire
