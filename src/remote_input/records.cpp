#include "remote_input/records.h"

#include <array>
#include <nlohmann/json.hpp>

#include "log/log.h"
#include "wire/strict_json_record.h"

namespace corvane::remote_input {
namespace {

constexpr const char* kOsName =
#if defined(__APPLE__)
    "macos";
#elif defined(__linux__)
    "linux";
#else
    "unknown";
#endif

// The order here is a contract: read_browser_settings takes values by index and fills
// BrowserSettings by position, so a new or moved field must change in all three places.
constexpr std::array kSettingsFields{
    wire::FieldSpec{"mouseSpeed", wire::FieldType::Number},
    wire::FieldSpec{"mouseAcceleration", wire::FieldType::Boolean},
    wire::FieldSpec{"scrollSpeed", wire::FieldType::Number},
    wire::FieldSpec{"scrollReversed", wire::FieldType::Boolean},
};

constexpr std::array kInfoFields{
    wire::FieldSpec{"corvaneVersion", wire::FieldType::String},
    wire::FieldSpec{"osName", wire::FieldType::String},
    wire::FieldSpec{"browserName", wire::FieldType::String},
    wire::FieldSpec{"engineName", wire::FieldType::String},
};

}  // namespace

ReadResult<BrowserSettings> read_browser_settings(std::string_view json) {
    auto read = wire::read_strict_record(json, kSettingsFields);
    // The values are touched only after this check; on failure the caller gets a default record
    // beside the error.
    if (!read.error.empty()) return {{}, std::move(read.error)};
    return {BrowserSettings{std::get<double>(read.values[0]), std::get<bool>(read.values[1]),
                            std::get<double>(read.values[2]), std::get<bool>(read.values[3])},
            {}};
}

ReadResult<BrowserInfo> read_browser_info(std::string_view json) {
    auto read = wire::read_strict_record(json, kInfoFields);
    if (!read.error.empty()) return {{}, std::move(read.error)};
    // Each string is moved out of its own index once, leaving the values spent.
    auto& v = read.values;
    return {BrowserInfo{std::get<std::string>(std::move(v[0])), std::get<std::string>(std::move(v[1])),
                        std::get<std::string>(std::move(v[2])), std::get<std::string>(std::move(v[3]))},
            {}};
}

DesktopInfo desktop_info() { return DesktopInfo{CORVANE_VERSION, kOsName}; }

void apply_browser_settings(BrowserSettings& settings, std::string_view json) {
    auto read = read_browser_settings(json);
    if (!read.ok()) {
        log::line("Could not serialize BrowserSettings message: {}", read.error);
        return;
    }
    settings = read.record;
}

void apply_browser_info(BrowserInfo& info, std::string_view json) {
    auto read = read_browser_info(json);
    if (!read.ok()) {
        log::line("Could not serialize  BrowserInfo message: {}", read.error);
        return;
    }
    info = std::move(read.record);
}

std::string desktop_info_json(const DesktopInfo& info) {
    nlohmann::ordered_json j;
    j["corvaneVersion"] = info.corvaneVersion;
    j["osName"] = info.osName;
    j["typesCharacters"] = info.typesCharacters;
    return j.dump();
}

std::string desktop_info_debug(const DesktopInfo& info) {
    // Values are written as quoted, escaped strings, the same way JSON writes them.
    return fmt::format("DesktopInfo {{ corvaneVersion: {}, osName: {} }}", nlohmann::json(info.corvaneVersion).dump(),
                       nlohmann::json(info.osName).dump());
}

}  // namespace corvane::remote_input
