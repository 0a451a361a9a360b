// The JSON records exchanged on the data channel: the browser's settings and its
// description, and this desktop's description.
#pragma once

#include <string>
#include <string_view>

namespace corvane::remote_input {

struct BrowserSettings {
    double mouseSpeed = 1.0;
    bool mouseAcceleration = true;  // kept, not used
    double scrollSpeed = 1.0;
    bool scrollReversed = false;
    friend bool operator==(const BrowserSettings&, const BrowserSettings&) = default;
};

struct BrowserInfo {
    std::string corvaneVersion = "unknown";
    std::string osName = "unknown";
    std::string browserName = "unknown";
    std::string engineName = "unknown";
    friend bool operator==(const BrowserInfo&, const BrowserInfo&) = default;
};

struct DesktopInfo {
    std::string corvaneVersion;
    std::string osName;
    // This desktop types a key message's character through its own layout, so the page
    // may send every character key by key (a page that does not know it sends US codes).
    bool typesCharacters = true;
};

// Reads a record strictly: an object with every key of the record (order free, unknown
// keys skipped, a key given twice refused) or an array of exactly the values in
// declaration order; values of exactly the field's JSON type. The result holds either
// the record or the reader's description of what is wrong.
template <class Record>
struct ReadResult {
    Record record{};
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};
ReadResult<BrowserSettings> read_browser_settings(std::string_view json);
ReadResult<BrowserInfo> read_browser_info(std::string_view json);

// This desktop's description: the same for every phone.
DesktopInfo desktop_info();

// Handling of the "browsersettings" and "browserinfo" messages: replace the phone's record
// whole on success, keep it and log the reader's error otherwise.
void apply_browser_settings(BrowserSettings& settings, std::string_view json);
void apply_browser_info(BrowserInfo& info, std::string_view json);

// {"corvaneVersion":"0.0.1","osName":"linux"}: compact, keys in declaration order.
std::string desktop_info_json(const DesktopInfo& info);
// DesktopInfo { corvaneVersion: "0.0.1", osName: "linux" }
std::string desktop_info_debug(const DesktopInfo& info);

}  // namespace corvane::remote_input
