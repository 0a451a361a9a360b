// A SAX reader for flat JSON records with strict rules, shared by every record type.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::wire {

// UInt16 takes only a JSON integer literal 0..65535: no fraction, no exponent, no sign.
enum class FieldType { Number, Boolean, String, UInt16 };

struct FieldSpec {
    std::string_view key;
    FieldType type;
    bool optional = false;  // may be left out of the object form; reads as Absent
    bool nullable = false;  // null is accepted and reads as Absent
};

// What an optional member left out, or a nullable member given as null, reads as.
using Absent = std::monostate;
using FieldValue = std::variant<double, bool, std::string, std::uint16_t, Absent>;

struct FieldValues {
    std::vector<FieldValue> values;  // one per field, in declaration order, on success
    std::string error;               // empty on success
};

// One record: an object with the fields (order free, unknown members skipped, a member
// given twice refused) or an array of exactly the field values in declaration order.
FieldValues read_strict_record(std::string_view json, std::span<const FieldSpec> fields);

struct FieldValueLists {
    std::vector<std::vector<FieldValue>> records;  // one per array element, on success
    std::string error;                             // empty on success
};

// A JSON array (possibly empty) whose every element is one record read as above.
FieldValueLists read_strict_record_list(std::string_view json, std::span<const FieldSpec> fields);

}  // namespace corvane::wire
