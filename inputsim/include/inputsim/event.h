// The platform-neutral vocabulary of synthetic input: events, buttons and keys. Each
// platform keeps its own table from a key to what it posts (evdev codes on Linux, virtual
// key codes on macOS).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace inputsim {

// Every named key: a physical position on the keyboard, never a character. Letters,
// digits and punctuation are named by their position on the US ANSI layout.
#define INPUTSIM_NAMED_KEYS(X) \
    X(Alt) \
    X(AltGr) \
    X(Backspace) \
    X(CapsLock) \
    X(ControlLeft) \
    X(ControlRight) \
    X(Delete) \
    X(DownArrow) \
    X(End) \
    X(Escape) \
    X(F1) \
    X(F10) \
    X(F11) \
    X(F12) \
    X(F2) \
    X(F3) \
    X(F4) \
    X(F5) \
    X(F6) \
    X(F7) \
    X(F8) \
    X(F9) \
    X(Home) \
    X(LeftArrow) \
    X(MetaLeft) \
    X(MetaRight) \
    X(PageDown) \
    X(PageUp) \
    X(Return) \
    X(RightArrow) \
    X(ShiftLeft) \
    X(ShiftRight) \
    X(Space) \
    X(Tab) \
    X(UpArrow) \
    X(PrintScreen) \
    X(ScrollLock) \
    X(Pause) \
    X(NumLock) \
    X(BackQuote) \
    X(Num1) \
    X(Num2) \
    X(Num3) \
    X(Num4) \
    X(Num5) \
    X(Num6) \
    X(Num7) \
    X(Num8) \
    X(Num9) \
    X(Num0) \
    X(Minus) \
    X(Equal) \
    X(KeyQ) \
    X(KeyW) \
    X(KeyE) \
    X(KeyR) \
    X(KeyT) \
    X(KeyY) \
    X(KeyU) \
    X(KeyI) \
    X(KeyO) \
    X(KeyP) \
    X(LeftBracket) \
    X(RightBracket) \
    X(KeyA) \
    X(KeyS) \
    X(KeyD) \
    X(KeyF) \
    X(KeyG) \
    X(KeyH) \
    X(KeyJ) \
    X(KeyK) \
    X(KeyL) \
    X(SemiColon) \
    X(Quote) \
    X(BackSlash) \
    X(IntlBackslash) \
    X(KeyZ) \
    X(KeyX) \
    X(KeyC) \
    X(KeyV) \
    X(KeyB) \
    X(KeyN) \
    X(KeyM) \
    X(Comma) \
    X(Dot) \
    X(Slash) \
    X(Insert) \
    X(KpReturn) \
    X(KpMinus) \
    X(KpPlus) \
    X(KpMultiply) \
    X(KpDivide) \
    X(Kp0) \
    X(Kp1) \
    X(Kp2) \
    X(Kp3) \
    X(Kp4) \
    X(Kp5) \
    X(Kp6) \
    X(Kp7) \
    X(Kp8) \
    X(Kp9) \
    X(KpDelete) \
    X(Function) \
    X(VolumeUp) \
    X(VolumeDown) \
    X(VolumeMute) \
    X(MediaPlayPause) \
    X(MediaNextTrack) \
    X(MediaPreviousTrack) \
    X(MediaStop) \
    X(BrightnessUp) \
    X(BrightnessDown)


enum class Key : std::uint8_t {
#define INPUTSIM_KEY_ENUM(name) name,
    INPUTSIM_NAMED_KEYS(INPUTSIM_KEY_ENUM)
#undef INPUTSIM_KEY_ENUM
};

inline constexpr int kNamedKeyCount = 0
#define INPUTSIM_KEY_COUNT(name) +1
    INPUTSIM_NAMED_KEYS(INPUTSIM_KEY_COUNT)
#undef INPUTSIM_KEY_COUNT
    ;

// A key outside the named set, carried as a raw code in the posting platform's own
// numbering (an XKB keycode on Linux, a virtual key code on macOS).
struct UnknownKey {
    std::uint32_t code;
    friend bool operator==(const UnknownKey&, const UnknownKey&) = default;
};
// A key that types this character (a Unicode code point) through the desktop's own layout,
// wherever that layout has it: the backend finds the key and the level, or types the
// character some other way its platform offers. Pressed and released like any key.
struct CharacterKey {
    char32_t character;
    friend bool operator==(const CharacterKey&, const CharacterKey&) = default;
};
using KeyboardKey = std::variant<Key, UnknownKey, CharacterKey>;

enum class Button : std::uint8_t { Left, Right, Middle };
struct UnknownButton {
    std::uint8_t number;
    friend bool operator==(const UnknownButton&, const UnknownButton&) = default;
};
using PointerButton = std::variant<Button, UnknownButton>;

struct KeyPress {
    KeyboardKey key;
    friend bool operator==(const KeyPress&, const KeyPress&) = default;
};
struct KeyRelease {
    KeyboardKey key;
    friend bool operator==(const KeyRelease&, const KeyRelease&) = default;
};
struct ButtonPress {
    PointerButton button;
    friend bool operator==(const ButtonPress&, const ButtonPress&) = default;
};
struct ButtonRelease {
    PointerButton button;
    friend bool operator==(const ButtonRelease&, const ButtonRelease&) = default;
};
// Absolute global display coordinates.
struct MouseMove {
    double x;
    double y;
    friend bool operator==(const MouseMove&, const MouseMove&) = default;
};
// Pixel amounts; both must fit in signed 32 bits to be posted.
struct Wheel {
    std::int64_t delta_x;
    std::int64_t delta_y;
    friend bool operator==(const Wheel&, const Wheel&) = default;
};

using SyntheticEvent = std::variant<KeyPress, KeyRelease, ButtonPress, ButtonRelease, MouseMove, Wheel>;

std::string_view key_name(Key key);

// Text form used in failure logs, e.g. "KeyPress(KeyA)", "ButtonRelease(Unknown(4))",
// "MouseMove { x: 10.0, y: 20.5 }", "Wheel { delta_x: 0, delta_y: -3 }".
std::string to_string(const KeyboardKey& key);
std::string to_string(const PointerButton& button);
std::string to_string(const SyntheticEvent& event);

}  // namespace inputsim
