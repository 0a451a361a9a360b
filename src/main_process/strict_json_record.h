// A SAX reader for flat JSON records with strict rules, shared by every record type.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace corvane::main_process {

enum class FieldType { Number, Boolean, String };

struct FieldSpec {
    std::string_view key;
    FieldType type;
};

using FieldValue = std::variant<double, bool, std::string>;

struct FieldValues {
    std::vector<FieldValue> values;  // one per field, in declaration order, on success
    std::string error;               // empty on success
};

FieldValues read_strict_record(std::string_view json, std::span<const FieldSpec> fields);

}  // namespace corvane::main_process
