// Text as the remote input types it, one character key per code point, and as the test's
// watcher reports it back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inputsim/event.h"
#include "inputsim/simulate.h"
#include "wayland_watcher.h"

namespace corvane::test {

// Code points of UTF-8 text.
inline std::u32string code_points(const std::string& utf8) {
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
        for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(c);
        i += n;
    }
    return out;
}

// Each character as one stroke, the way the remote input types a key message's character.
inline void type_text(const std::string& utf8) {
    for (const char32_t c : code_points(utf8)) {
        EXPECT_TRUE(inputsim::post_event(inputsim::KeyPress{inputsim::CharacterKey{c}})) << static_cast<std::uint32_t>(c);
        EXPECT_TRUE(inputsim::post_event(inputsim::KeyRelease{inputsim::CharacterKey{c}})) << static_cast<std::uint32_t>(c);
    }
}

inline std::string utf8_of(char32_t c) {
    if (c < 0x80) return {static_cast<char>(c)};
    if (c < 0x800) return {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    if (c < 0x10000)
        return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                static_cast<char>(0x80 | (c & 0x3F))};
    return {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
}

// Each character as one stroke, as type_text does, where the backend must refuse the ones in
// lacking (the layout has no key for them) and take every other; the text that should then
// arrive.
inline std::string type_text_refusing(const std::string& utf8, const std::u32string& lacking) {
    std::string accepted;
    for (const char32_t c : code_points(utf8)) {
        const bool refuse = lacking.find(c) != std::u32string::npos;
        const bool pressed = inputsim::post_event(inputsim::KeyPress{inputsim::CharacterKey{c}});
        const bool released = inputsim::post_event(inputsim::KeyRelease{inputsim::CharacterKey{c}});
        EXPECT_EQ(pressed && released, !refuse) << utf8_of(c);
        if (!refuse) accepted += utf8_of(c);
    }
    return accepted;
}

// One entry per character, as the watcher reports what a key press typed.
inline std::vector<std::string> characters_of(const std::string& utf8) {
    std::vector<std::string> out;
    for (const char32_t c : code_points(utf8)) out.push_back(utf8_of(c));
    return out;
}

// What the watcher's window typed, without the presses of Shift and AltGr that strokes add
// and lift around their keys on a compositor's own keymap, until n entries are in (or
// nothing more comes within timeout).
inline std::vector<std::string> collect_characters(WaylandWatcher& watcher, std::size_t n,
                                                   std::chrono::milliseconds timeout) {
    std::vector<std::string> out;
    while (out.size() < n) {
        const auto typed = watcher.collect_typed(1, timeout);
        if (typed.empty()) break;
        for (const auto& t : typed)
            if (t != "<Shift_L>" && t != "<Shift_R>" && t != "<ISO_Level3_Shift>") out.push_back(t);
    }
    return out;
}

// Ctrl held around each letter typed as a character; what the window then reads.
inline std::vector<std::string> type_shortcuts(const std::string& letters) {
    EXPECT_TRUE(inputsim::post_event(inputsim::KeyPress{inputsim::Key::ControlLeft}));
    type_text(letters);
    EXPECT_TRUE(inputsim::post_event(inputsim::KeyRelease{inputsim::Key::ControlLeft}));
    std::vector<std::string> expected = {"<Control_L>"};
    for (const char c : letters) expected.push_back(std::string("Ctrl+") + c);
    return expected;
}

}  // namespace corvane::test
