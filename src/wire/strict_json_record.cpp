#include "wire/strict_json_record.h"

#include <fmt/format.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

namespace corvane::wire {
namespace {

using json = nlohmann::json;

const char* type_name(FieldType type) {
    switch (type) {
    case FieldType::Number: return "a number";
    case FieldType::Boolean: return "a boolean";
    case FieldType::String: return "a string";
    case FieldType::UInt16: return "an integer 0 to 65535";
    }
    return "?";
}

// One value as the parser reported it, before it is checked against its field. Integers
// keep their signedness so that UInt16 can tell 1 from -1 and from 1.0.
struct Container {};
using Token = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Container>;

// Builds the field values straight from the parser's events, so that a duplicate key is
// seen (a DOM would silently keep one of the two) and unknown members are skipped
// without being stored. In list mode the records sit one level deeper, as the elements
// of a top-level array.
class RecordReader : public nlohmann::json_sax<json> {
public:
    RecordReader(std::span<const FieldSpec> fields, bool list)
        : fields_(fields), list_(list), record_depth_(list ? 1 : 0) {}

    // The parse error, or empty when every record was read.
    std::string finish(bool parsed) {
        if (!parsed) return error_.empty() ? "invalid JSON" : error_;
        return {};
    }
    std::vector<std::vector<FieldValue>>& records() { return records_; }

    bool null() override { return scalar(nullptr, "null"); }
    bool boolean(bool v) override { return scalar(v, "a boolean"); }
    bool number_integer(number_integer_t v) override { return scalar(std::int64_t{v}, "a number"); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(std::uint64_t{v}, "a number"); }
    bool number_float(number_float_t v, const string_t&) override { return scalar(double{v}, "a number"); }
    bool string(string_t& v) override { return scalar(std::move(v), "a string"); }
    bool binary(binary_t&) override { return fail("unexpected binary value"); }

    bool start_object(std::size_t) override { return start_container(Form::Object, "an object"); }
    bool end_object() override { return end_container(); }
    bool start_array(std::size_t) override { return start_container(Form::Array, "an array"); }
    bool end_array() override { return end_container(); }

    bool key(string_t& k) override {
        if (depth_ != record_depth_ + 1) return true;  // inside a skipped member
        // A set keeps a record with many unknown members from costing quadratic time.
        if (!seen_keys_.insert(k).second) return fail(fmt::format("duplicate field `{}`", k));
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
        if (list_ && depth_ == 0) {
            if (form != Form::Array) return fail(fmt::format("invalid type: {}, expected an array", found));
        } else if (depth_ == record_depth_) {
            begin_record(form);
        } else if (depth_ == record_depth_ + 1) {
            // A container is only acceptable as the value of an unknown member; anywhere
            // else it is a value of the wrong type, reported like one.
            if (form_ == Form::Array || current_) {
                scalar(Container{}, found);
                return false;
            }
        }
        ++depth_;
        return true;
    }

    bool end_container() {
        --depth_;
        if (depth_ == record_depth_) return end_record();
        return true;
    }

    void begin_record(Form form) {
        form_ = form;
        values_.assign(fields_.size(), std::nullopt);
        seen_keys_.clear();
        current_ = std::nullopt;
        count_ = 0;
    }

    bool end_record() {
        std::vector<FieldValue> record;
        record.reserve(fields_.size());
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (values_[i]) {
                record.push_back(std::move(*values_[i]));
            } else if (form_ == Form::Array) {
                // The array form has no way to leave a member out: every value is there.
                return fail(fmt::format("invalid length {}, expected an array of {} values", count_, fields_.size()));
            } else if (fields_[i].optional) {
                record.emplace_back(Absent{});
            } else {
                return fail(fmt::format("missing field `{}`", fields_[i].key));
            }
        }
        records_.push_back(std::move(record));
        return true;
    }

    // A scalar one level inside a record is a member value (object form) or the next
    // element (array form).
    bool scalar(Token token, const char* found) {
        if (depth_ == 0)
            return fail(fmt::format("invalid type: {}, expected {}", found,
                                    list_ ? "an array" : "an object or an array"));
        if (depth_ == record_depth_)
            return fail(fmt::format("invalid type: {}, expected an object or an array", found));
        if (depth_ > record_depth_ + 1) return true;  // inside a skipped member
        std::size_t index = 0;
        if (form_ == Form::Array) {
            index = count_++;
            if (index >= fields_.size())
                return fail(fmt::format("invalid length {}, expected an array of {} values", count_, fields_.size()));
        } else {
            if (!current_) return true;  // unknown key: skipped
            index = *current_;
        }
        return store(index, std::move(token), found);
    }

    bool store(std::size_t index, Token token, const char* found) {
        const FieldSpec& field = fields_[index];
        auto& slot = values_[index];
        if (std::holds_alternative<std::nullptr_t>(token) && field.nullable) {
            slot.emplace(Absent{});
            return true;
        }
        switch (field.type) {
        case FieldType::Number:
            if (auto* v = std::get_if<double>(&token)) slot.emplace(*v);
            if (auto* v = std::get_if<std::int64_t>(&token)) slot.emplace(static_cast<double>(*v));
            if (auto* v = std::get_if<std::uint64_t>(&token)) slot.emplace(static_cast<double>(*v));
            break;
        case FieldType::Boolean:
            if (auto* v = std::get_if<bool>(&token)) slot.emplace(std::in_place_type<bool>, *v);
            break;
        case FieldType::String:
            if (auto* v = std::get_if<std::string>(&token)) slot.emplace(std::move(*v));
            break;
        case FieldType::UInt16:
            if (auto* v = std::get_if<std::uint64_t>(&token)) {
                if (*v > UINT16_MAX) return out_of_range(std::to_string(*v), field);
                slot.emplace(std::in_place_type<std::uint16_t>, static_cast<std::uint16_t>(*v));
            }
            // Non-negative integers arrive unsigned; a signed one is negative or "-0".
            if (auto* v = std::get_if<std::int64_t>(&token))
                return out_of_range(*v == 0 ? "-0" : std::to_string(*v), field);
            // 1.0 and 1e2 are integers in value but not in form; the form decides.
            if (std::holds_alternative<double>(token)) found = "a floating-point number";
            break;
        }
        if (slot) return true;
        return fail(fmt::format("invalid type: {}, expected {} for `{}`", found, type_name(field.type), field.key));
    }

    bool out_of_range(const std::string& value, const FieldSpec& field) {
        return fail(fmt::format("invalid value: integer `{}`, expected {} for `{}`", value, type_name(field.type),
                                field.key));
    }

    std::span<const FieldSpec> fields_;
    bool list_;
    int record_depth_;
    std::vector<std::optional<FieldValue>> values_;
    std::vector<std::vector<FieldValue>> records_;
    std::set<std::string, std::less<>> seen_keys_;
    std::optional<std::size_t> current_;
    Form form_ = Form::None;
    int depth_ = 0;
    std::size_t count_ = 0;
    std::string error_;
};

// The parser skips a leading byte order mark, but only space, tab, line feed and carriage
// return may surround a record.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string read_into(RecordReader& reader, std::string_view text) {
    if (text.starts_with(kByteOrderMark)) return "invalid JSON: a byte order mark is not allowed";
    try {
        return reader.finish(json::sax_parse(text, &reader, json::input_format_t::json, true));
    } catch (const json::exception& e) {
        return e.what();
    }
}

}  // namespace

FieldValues read_strict_record(std::string_view text, std::span<const FieldSpec> fields) {
    RecordReader reader(fields, false);
    std::string error = read_into(reader, text);
    if (!error.empty()) return FieldValues{{}, std::move(error)};
    return FieldValues{std::move(reader.records().front()), {}};
}

FieldValueLists read_strict_record_list(std::string_view text, std::span<const FieldSpec> fields) {
    RecordReader reader(fields, true);
    std::string error = read_into(reader, text);
    if (!error.empty()) return FieldValueLists{{}, std::move(error)};
    return FieldValueLists{std::move(reader.records()), {}};
}

}  // namespace corvane::wire
