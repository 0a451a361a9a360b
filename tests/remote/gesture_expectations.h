// What the touchpad's larger gestures look like to an independent X client, shared by the
// Chromium and Firefox end-to-end tests.
#pragma once

#include <string>
#include <vector>

#include "x_watcher.h"

namespace corvane::test {

// Keys and buttons in the order X saw them: "+Control_L", "-Control_L", "down 4", "up 4".
inline std::vector<std::string> keys_and_buttons(const std::vector<Watched>& events) {
    std::vector<std::string> seen;
    for (const auto& e : events) {
        if (e.kind == Watched::Kind::KeyDown) seen.push_back("+" + e.keysym);
        if (e.kind == Watched::Kind::KeyUp) seen.push_back("-" + e.keysym);
        if (e.kind == Watched::Kind::ButtonDown) seen.push_back("down " + std::to_string(e.detail));
        if (e.kind == Watched::Kind::ButtonUp) seen.push_back("up " + std::to_string(e.detail));
    }
    return seen;
}

inline std::vector<std::string> held_around(const std::string& key, const std::vector<std::string>& inside) {
    std::vector<std::string> all{"+" + key};
    all.insert(all.end(), inside.begin(), inside.end());
    all.push_back("-" + key);
    return all;
}

inline std::vector<std::string> wheel_clicks(unsigned button, int count) {
    std::vector<std::string> clicks;
    for (int i = 0; i < count; ++i) {
        clicks.push_back("down " + std::to_string(button));
        clicks.push_back("up " + std::to_string(button));
    }
    return clicks;
}

// Fingers spreading from 80 to 200 pixels apart are a ratio of 2.5: six zoom steps of 1.15
// (1.15^6 = 2.31, 1.15^7 = 2.66), each a wheel click up (button 4) with Control held;
// coming together again the same six down (button 5).
inline const int kPinchFrom = 80;
inline const int kPinchTo = 200;
inline std::vector<std::string> pinch_seen(unsigned button) { return held_around("Control_L", wheel_clicks(button, 6)); }

// Three fingers swiping, and the chords X sees for them by default.
struct Swipe {
    int dx, dy;
    std::vector<std::string> keys;
};
inline const std::vector<Swipe> kSwipes = {
    {-150, 0, {"+Alt_L", "+Tab", "-Tab", "-Alt_L"}},
    {150, 0, {"+Alt_L", "+Shift_L", "+Tab", "-Tab", "-Shift_L", "-Alt_L"}},
    {0, -150, {"+Super_L", "-Super_L"}},
};

}  // namespace corvane::test
