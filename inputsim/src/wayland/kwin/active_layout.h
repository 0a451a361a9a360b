// Which of KWin's keyboard layouts is active. KWin tells a client the active layout (the
// keymap's group) only while it has the keyboard's focus, which a posting program never
// has; Plasma's own keyboard service on the session bus (org.kde.keyboard) says it to
// anyone, and signals each switch.
#pragma once

#include <cstdint>
#include <memory>

struct sd_bus;
struct sd_bus_slot;

namespace inputsim::wayland {

class ActiveLayout {
public:
    // Null when there is no session bus or no keyboard service on it.
    static std::unique_ptr<ActiveLayout> open();
    ~ActiveLayout();
    ActiveLayout(const ActiveLayout&) = delete;
    ActiveLayout& operator=(const ActiveLayout&) = delete;

    // The active layout's index, asked again only after a switch was signalled; reads what
    // the bus has without waiting for more.
    std::uint32_t current();

private:
    ActiveLayout() = default;
    bool ask();

    sd_bus* bus_ = nullptr;
    sd_bus_slot* match_ = nullptr;
    std::uint32_t index_ = 0;
    bool changed_ = false;
};

}  // namespace inputsim::wayland
