#include "main/my_event.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "log/log.h"

namespace corvane::app {
namespace {

struct LatestMyEvent {
    std::mutex lock;
    std::string value = "CONNECTING_SERVER";
};

struct AppHandleSlot {
    std::mutex lock;
    std::optional<AppHandle> value;
};

LatestMyEvent& LATEST_MY_EVENT() {
    static LatestMyEvent slot;
    return slot;
}

AppHandleSlot& APP_HANDLE() {
    static AppHandleSlot slot;
    return slot;
}

}  // namespace

void send_my_event(std::string name) {
    {
        std::lock_guard guard(LATEST_MY_EVENT().lock);
        LATEST_MY_EVENT().value = name;
    }
    auto& handle = APP_HANDLE();
    std::lock_guard guard(handle.lock);
    if (!handle.value) {
        log::line("Could not emit: {}", name);
        return;
    }
    try {
        (*handle.value)("my_event", nlohmann::json{{"name", name}}.dump());
    } catch (const std::exception& e) {
        // The windows may be going away; the state is stored and the caller is not told.
        log::line("Could not emit: {} ({})", name, e.what());
    }
}

std::string latest_my_event() {
    std::lock_guard guard(LATEST_MY_EVENT().lock);
    return LATEST_MY_EVENT().value;
}

void set_app_handle(AppHandle handle) {
    std::lock_guard guard(APP_HANDLE().lock);
    if (handle)
        APP_HANDLE().value = std::move(handle);
    else
        APP_HANDLE().value.reset();
}

}  // namespace corvane::app
