/*
 * Prints both JSON flavours through one template, so sorted records and records in insertion order
 * share the same formatting, escaping and UTF-8 handling.
 */
#include "wire/signaling_json.h"

namespace corvane::wire {
namespace {

template <class Json>
std::string dump_compact(const Json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string write_json(const nlohmann::json& value) { return dump_compact(value); }
std::string write_json(const nlohmann::ordered_json& value) { return dump_compact(value); }

}  // namespace corvane::wire
