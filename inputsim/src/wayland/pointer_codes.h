// What every Wayland backend sends for our buttons and wheel axes.
#pragma once

#include <wayland-client-protocol.h>

#include <cstdint>
#include <optional>
#include <variant>

#include "inputsim/backend.h"
#include "inputsim/event.h"

namespace inputsim::wayland {

// linux/input-event-codes.h
inline constexpr std::uint32_t kBtnLeft = 0x110;
inline constexpr std::uint32_t kBtnRight = 0x111;
inline constexpr std::uint32_t kBtnMiddle = 0x112;

// The evdev code of a button we can press; nothing for one we cannot.
inline std::optional<std::uint32_t> evdev_button(const PointerButton& button) {
    if (!std::holds_alternative<Button>(button)) return std::nullopt;
    switch (std::get<Button>(button)) {
    case Button::Left: return kBtnLeft;
    case Button::Middle: return kBtnMiddle;
    case Button::Right: return kBtnRight;
    }
    return std::nullopt;
}

// wl_pointer's axes grow down and right; our wheel values grow up and left.
inline std::uint32_t wl_axis(ScrollAxis axis) {
    return axis == ScrollAxis::Vertical ? WL_POINTER_AXIS_VERTICAL_SCROLL : WL_POINTER_AXIS_HORIZONTAL_SCROLL;
}

}  // namespace inputsim::wayland
