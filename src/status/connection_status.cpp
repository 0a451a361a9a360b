#include "status/connection_status.h"

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "runtime/slot.h"

namespace corvane::status {
namespace {

runtime::Slot<std::string>& LATEST_STATE() {
    static runtime::Slot<std::string> slot("CONNECTING_SERVER");
    return slot;
}

runtime::Slot<EventSink>& EVENT_SINK() {
    static runtime::Slot<EventSink> slot;
    return slot;
}

void emit(const std::string& name) {
    // Emitted under the sink's lock, so that a sink being removed is never called afterwards.
    EVENT_SINK().update([&](const EventSink& sink) {
        if (!sink) {
            log::line("Could not emit: {}", name);
            return;
        }
        try {
            sink("my_event", nlohmann::json{{"name", name}}.dump());
        } catch (const std::exception& e) {
            // The windows may be going away; the state is stored and the caller is not told.
            log::line("Could not emit: {} ({})", name, e.what());
        }
    });
}

}  // namespace

void emit_latest_state() { emit(LATEST_STATE().get()); }

void report_state(std::string name) {
    // Only a change reaches the page: a peer repeating a state would otherwise queue one
    // window-side callback per message.
    const bool changed = LATEST_STATE().update([&](std::string& latest) {
        if (latest == name) return false;
        latest = name;
        return true;
    });
    if (!changed) return;
    emit(name);
}

std::string latest_state() { return LATEST_STATE().get(); }

void set_event_sink(EventSink sink) { EVENT_SINK().set(std::move(sink)); }

}  // namespace corvane::status
