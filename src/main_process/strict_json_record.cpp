/*
 * Parses a flat JSON record, given either as an object or as an array in declaration order, into
 * one typed value per FieldSpec. The JSON parser drives RecordReader through its events; depth_,
 * form_ and current_ decide which field a value belongs to, and the first broken rule stops the
 * parse with a message in error_. finish then turns the slots into the result or names what is
 * absent. No exception of the JSON library leaves read_strict_record; it comes back as an error
 * text.
 */
#include "main_process/strict_json_record.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>

namespace corvane::main_process {
namespace {

using json = nlohmann::json;

// Words for the "expected ..." half of a type error; "?" is reached just for a value outside the
// enum.
const char* type_name(FieldType type) {
    switch (type) {
    case FieldType::Number: return "a number";
    case FieldType::Boolean: return "a boolean";
    case FieldType::String: return "a string";
    }
    return "?";
}

// Builds the field values straight from the parser's events, so that a duplicate key is
// seen (a DOM would silently keep one of the two) and unknown members are skipped
// without being stored.
class RecordReader : public nlohmann::json_sax<json> {
public:
    // One empty optional per field marks what has not arrived yet. The specs are viewed, not
    // copied, so they must outlive the reader.
    explicit RecordReader(std::span<const FieldSpec> fields) : fields_(fields), values_(fields.size()) {}

    // Moves the collected values out, so it can be called once per reader.
    FieldValues finish(bool parsed) {
        FieldValues out;
        if (!parsed) {
            out.error = error_.empty() ? "invalid JSON" : error_;
            return out;
        }
        // The first gap decides the error. In array form slots fill from the left, so two values
        // for three fields leave slot 2 empty and give "invalid length 2, expected an array of 3
        // values".
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (!values_[i]) {
                out.error = form_ == Form::Array
                                ? fmt::format("invalid length {}, expected an array of {} values", count_, fields_.size())
                                : fmt::format("missing field `{}`", fields_[i].key);
                return out;
            }
        }
        for (auto& v : values_) out.values.push_back(std::move(*v));
        return out;
    }

    bool null() override { return scalar(std::nullopt, "null"); }
    bool boolean(bool v) override { return scalar(FieldValue(v), "a boolean"); }
    // Integers are widened to double so that a Number field has a single alternative to check;
    // beyond 2^53 they may be rounded.
    bool number_integer(number_integer_t v) override { return scalar(FieldValue(static_cast<double>(v)), "a number"); }
    bool number_unsigned(number_unsigned_t v) override {
        return scalar(FieldValue(static_cast<double>(v)), "a number");
    }
    bool number_float(number_float_t v, const string_t&) override { return scalar(FieldValue(v), "a number"); }
    bool string(string_t& v) override { return scalar(FieldValue(std::move(v)), "a string"); }
    bool binary(binary_t&) override { return fail("unexpected binary value"); }

    bool start_object(std::size_t) override { return start_container(Form::Object, "an object"); }
    bool end_object() override { return end_container(); }
    bool start_array(std::size_t) override { return start_container(Form::Array, "an array"); }
    bool end_array() override { return end_container(); }

    bool key(string_t& k) override {
        if (depth_ != 1) return true;  // inside a skipped member
        // Unknown keys are remembered too, so repeating one is an error although its value would
        // be skipped.
        for (const auto& seen : seen_keys_)
            if (seen == k) return fail(fmt::format("duplicate field `{}`", k));
        seen_keys_.push_back(k);
        // Without this reset, the value of an unknown key would land in the field of the key
        // before it.
        current_ = std::nullopt;
        for (std::size_t i = 0; i < fields_.size(); ++i)
            if (fields_[i].key == k) current_ = i;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        if (error_.empty()) error_ = e.what();
        return false;
    }

private:
    enum class Form { None, Object, Array };

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    bool start_container(Form form, const char* found) {
        if (depth_ == 0) {
            form_ = form;
        } else if (depth_ == 1) {
            // A container is only acceptable as the value of an unknown member; anywhere
            // else it is a value of the wrong type, reported like one.
            if (form_ == Form::Array || current_) {
                // Called for its message: an empty value matches no type. With a number as first
                // field, "[[1]]" reports "an array" where "a number" was expected.
                scalar(std::nullopt, found);
                return false;
            }
        }
        // Counts skipped containers as well. In {"x":{"y":1}} with x unknown, y and 1 arrive at
        // depth 2 and are ignored, and the closing brace brings the depth back to 1.
        ++depth_;
        return true;
    }

    bool end_container() {
        --depth_;
        return true;
    }

    // A scalar at depth 1 is a member value (object form) or the next element (array form).
    bool scalar(std::optional<FieldValue> value, const char* found) {
        if (depth_ == 0) return fail(fmt::format("invalid type: {}, expected an object or an array", found));
        if (depth_ > 1) return true;  // inside a skipped member
        std::size_t index = 0;
        if (form_ == Form::Array) {
            // index is zero-based while count_ includes this element: a third value for two fields
            // has index 2 and reports length 3. Parsing stops there, so longer arrays report 3 as
            // well.
            index = count_++;
            if (index >= fields_.size())
                return fail(fmt::format("invalid length {}, expected an array of {} values", count_, fields_.size()));
        } else {
            if (!current_) return true;  // unknown key: skipped
            index = *current_;
        }
        const FieldType want = fields_[index].type;
        // null arrives without a value and so fails for every field type; no field can be left out
        // by sending null.
        const bool matches = value.has_value() && ((want == FieldType::Number && std::holds_alternative<double>(*value)) ||
                                       (want == FieldType::Boolean && std::holds_alternative<bool>(*value)) ||
                                       (want == FieldType::String && std::holds_alternative<std::string>(*value)));
        if (!matches)
            return fail(fmt::format("invalid type: {}, expected {} for `{}`", found, type_name(want), fields_[index].key));
        values_[index] = std::move(*value);
        return true;
    }

    std::span<const FieldSpec> fields_;
    std::vector<std::optional<FieldValue>> values_;
    std::vector<std::string> seen_keys_;
    std::optional<std::size_t> current_;
    Form form_ = Form::None;
    int depth_ = 0;
    std::size_t count_ = 0;
    std::string error_;
};

}  // namespace

FieldValues read_strict_record(std::string_view text, std::span<const FieldSpec> fields) {
    RecordReader reader(fields);
    bool parsed = false;
    try {
        // The last argument makes the parse strict: anything but whitespace after the record is an
        // error.
        parsed = json::sax_parse(text, &reader, json::input_format_t::json, true);
    } catch (const json::exception& e) {
        return FieldValues{{}, e.what()};
    }
    return reader.finish(parsed);
}

}  // namespace corvane::main_process
