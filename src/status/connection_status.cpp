#include "status/connection_status.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "log/log.h"
#include "runtime/slot.h"

namespace corvane::status {
namespace {

struct Latest {
    std::string name = "CONNECTING_SERVER";
    bool reported = false;  // the name above is the initial one until a first report
    std::string problem;
};

runtime::Slot<Latest>& LATEST_STATE() {
    static runtime::Slot<Latest> slot;
    return slot;
}

runtime::Slot<EventSink>& EVENT_SINK() {
    static runtime::Slot<EventSink> slot;
    return slot;
}

void emit(const Latest& latest) {
    const std::string& name = latest.name;
    nlohmann::json payload{{"name", name}};
    if (!latest.problem.empty()) payload["problem"] = latest.problem;
    // Emitted under the sink's lock, so that a sink being removed is never called afterwards.
    EVENT_SINK().update([&](const EventSink& sink) {
        if (!sink) {
            log::line("Could not emit: {}", name);
            return;
        }
        try {
            sink("my_event", payload.dump());
        } catch (const std::exception& e) {
            // The windows may be going away; the state is stored and the caller is not told.
            log::line("Could not emit: {} ({})", name, e.what());
        }
    });
}

}  // namespace

void emit_latest_state() { emit(LATEST_STATE().get()); }

void report_state(std::string name) {
    // Only a change reaches the page and the terminal: a peer repeating a state would
    // otherwise queue one window-side callback per message.
    const std::optional<Latest> changed = LATEST_STATE().update([&](Latest& latest) -> std::optional<Latest> {
        if (latest.reported && latest.name == name) return std::nullopt;
        latest = Latest{name, true, {}};
        return latest;
    });
    if (!changed) return;
    log::line("state: {}", name);
    emit(*changed);
}

void report_problem(std::string words) {
    const Latest latest = LATEST_STATE().update([&](Latest& stored) {
        stored.problem = std::move(words);
        return stored;
    });
    emit(latest);
}

std::string latest_state() { return LATEST_STATE().get().name; }

void set_event_sink(EventSink sink) { EVENT_SINK().set(std::move(sink)); }

}  // namespace corvane::status
