/*
 * Turns the browser's button numbers into posted presses and releases. Both handlers log the
 * request, look the number up and post through post_or_log; an unknown number is logged and posts
 * nothing.
 */
#include "inputsim/simulate.h"
#include "log/log.h"
#include "remote_input/input_handlers.h"

namespace corvane::remote_input {

std::optional<inputsim::PointerButton> mouse_button(std::int32_t number) {
    using inputsim::Button;
    switch (number) {
    case 0: return Button::Left;
    case 1: return Button::Middle;
    case 2: return Button::Right;
    default: return std::nullopt;
    }
}

// The returned event is the proof that it was posted: the dispatcher notes it as held or released,
// and a failed post, being empty, changes nothing there.
std::optional<inputsim::SyntheticEvent> post_or_log(const inputsim::SyntheticEvent& event) {
    if (inputsim::post_event(event)) return event;
    log::line("We could not send {}", inputsim::to_string(event));
    return std::nullopt;
}

std::optional<inputsim::SyntheticEvent> handle_mouse_down(std::int32_t number) {
    log::line("mouse_down,{}", number);
    if (const auto button = mouse_button(number)) return post_or_log(inputsim::ButtonPress{*button});
    log::line("Unknown mouse button");
    return std::nullopt;
}

std::optional<inputsim::SyntheticEvent> handle_mouse_up(std::int32_t number) {
    log::line("mouse_up,{}", number);
    if (const auto button = mouse_button(number)) return post_or_log(inputsim::ButtonRelease{*button});
    log::line("Unknown mouse button");
    return std::nullopt;
}

}  // namespace corvane::remote_input
