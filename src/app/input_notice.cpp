#include "app/input_notice.h"

#include <mutex>

namespace corvane::app {
namespace {

struct Notice {
    std::mutex lock;
    std::string text;
    std::function<void(const std::string&)> watcher;
};

// Never destroyed: a backend's thread may still report while the process ends.
Notice& NOTICE() {
    static auto* const notice = new Notice;
    return *notice;
}

}  // namespace

void set_input_notice(std::string text) {
    Notice& notice = NOTICE();
    // Held across the call, so that watchers see the changes in the order they were made.
    std::lock_guard guard(notice.lock);
    if (notice.text == text) return;
    notice.text = std::move(text);
    if (notice.watcher) notice.watcher(notice.text);
}

std::string input_notice() {
    Notice& notice = NOTICE();
    std::lock_guard guard(notice.lock);
    return notice.text;
}

void watch_input_notice(std::function<void(const std::string&)> watcher) {
    Notice& notice = NOTICE();
    std::lock_guard guard(notice.lock);
    notice.watcher = std::move(watcher);
    if (notice.watcher) notice.watcher(notice.text);
}

std::string nothing_can_post_notice(std::string_view input_line) {
    constexpr std::string_view kMarker = "nothing can post: ";
    const auto at = input_line.find(kMarker);
    if (at == std::string_view::npos) return "";
    return "The phone cannot control this computer: " + std::string(input_line.substr(at + kMarker.size()));
}

}  // namespace corvane::app
