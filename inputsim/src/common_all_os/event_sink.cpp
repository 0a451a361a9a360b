#include "event_sink.h"

#include <variant>

namespace inputsim {

bool dispatch(EventSink& sink, const SyntheticEvent& event) {
    if (const auto* e = std::get_if<KeyPress>(&event)) return sink.key(e->key, true);
    if (const auto* e = std::get_if<KeyRelease>(&event)) return sink.key(e->key, false);
    if (const auto* e = std::get_if<ButtonPress>(&event)) return sink.button(e->button, true);
    if (const auto* e = std::get_if<ButtonRelease>(&event)) return sink.button(e->button, false);
    if (const auto* e = std::get_if<MouseMove>(&event)) return sink.move_to(e->x, e->y);
    const auto& wheel = std::get<Wheel>(event);
    if (!fits_i32(wheel.delta_x) || !fits_i32(wheel.delta_y)) return false;
    return sink.wheel(static_cast<std::int32_t>(wheel.delta_x), static_cast<std::int32_t>(wheel.delta_y));
}

}  // namespace inputsim
