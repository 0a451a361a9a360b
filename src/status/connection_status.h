// Connection states reported to the control page. Any thread may report; the latest
// state is kept so that a page that subscribes late can catch up.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvane::status {

// Delivers an application-wide event to every window. It must only post the event to
// the window side and never wait for it.
using EventSink = std::function<void(std::string_view event, std::string_view payload_json)>;

// Records name as the latest state and, when it differs from the previous one (or is the
// first report), logs "state: NAME" and emits it to the page as `my_event` with the payload
// {"name": name}. A change of state clears the problem below. Never fails towards the caller.
void report_state(std::string name);

// Why the current state lasts (the server cannot be reached, and why), in words for a person:
// kept until the state changes, and sent to the page with the state as
// {"name": state, "problem": words}. The caller has made any network text in it safe.
void report_problem(std::string words);

std::string latest_state();

// Emits the latest state again, changed or not: for a page that asks for it.
void emit_latest_state();

// Stored by the shell's start-up hook once the application exists; an empty function
// removes it.
void set_event_sink(EventSink handle);

}  // namespace corvane::status
