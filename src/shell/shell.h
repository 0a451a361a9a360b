// The webview shell seam: what the application needs from whatever hosts its page (a
// window with a web view, or nothing at all when headless).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

// Why the application is asked to exit: the window closed or SIGTERM, or SIGINT (Ctrl-C).
enum class ExitCause { request, interrupt };

// A page event's payload: its text, or nothing when the event carries none.
using EventCallback = std::function<void(std::optional<std::string> payload)>;

class Shell {
public:
    virtual ~Shell() = default;

    // Delivers an application-wide event to every window. Callable from any thread; only
    // posts the event, never waits for the window side (which may be blocked in a stop).
    virtual void emit(std::string_view event, std::string_view payload_json) = 0;

    // Calls `callback` on the window-side thread each time `event` arrives from any window.
    virtual void subscribe(std::string event, EventCallback callback) = 0;

    // Runs the event loop on this thread until the application exits. `on_exit_requested`
    // runs on this thread once exit has been requested (with `interrupt` for SIGINT, which
    // only the shell listens for), before the loop ends. Returns the process's exit status.
    virtual int run(std::function<void(ExitCause)> on_exit_requested) = 0;
};

}  // namespace corvane::shell
