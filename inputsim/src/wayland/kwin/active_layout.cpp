#include "active_layout.h"

#include <systemd/sd-bus.h>

namespace inputsim::wayland {
namespace {

constexpr const char* kService = "org.kde.keyboard";
constexpr const char* kPath = "/Layouts";
constexpr const char* kInterface = "org.kde.KeyboardLayouts";
// A call that would hold the posting thread longer than this is not worth its answer.
constexpr std::uint64_t kCallTimeoutUs = 200'000;

int note_changed(sd_bus_message*, void* changed, sd_bus_error*) {
    *static_cast<bool*>(changed) = true;
    return 0;
}

}  // namespace

std::unique_ptr<ActiveLayout> ActiveLayout::open() {
    std::unique_ptr<ActiveLayout> self(new ActiveLayout());
    if (sd_bus_open_user(&self->bus_) < 0) {
        self->bus_ = nullptr;
        return nullptr;
    }
    sd_bus_set_exit_on_disconnect(self->bus_, 0);
    if (sd_bus_match_signal(self->bus_, &self->match_, kService, kPath, kInterface, "layoutChanged", &note_changed,
                            &self->changed_) < 0 ||
        !self->ask())
        return nullptr;
    return self;
}

ActiveLayout::~ActiveLayout() {
    sd_bus_slot_unref(match_);
    if (bus_) sd_bus_flush_close_unref(bus_);
}

bool ActiveLayout::ask() {
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* call = nullptr;
    bool ok = sd_bus_message_new_method_call(bus_, &call, kService, kPath, kInterface, "getLayout") >= 0 &&
              sd_bus_call(bus_, call, kCallTimeoutUs, &error, &reply) >= 0;
    std::uint32_t index = 0;
    ok = ok && sd_bus_message_read(reply, "u", &index) > 0;
    if (ok) index_ = index;
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_error_free(&error);
    return ok;
}

std::uint32_t ActiveLayout::current() {
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
    if (changed_) {
        changed_ = false;
        ask();
    }
    return index_;
}

}  // namespace inputsim::wayland
