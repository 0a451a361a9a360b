// The platform-neutral vocabulary of synthetic input: events, buttons, keys and the
// macOS virtual key code of every key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace inputsim {

// Every named key with its macOS virtual key code (kNoCode: the key has none).
// Letters, digits and punctuation are named by their position on the US ANSI layout.
#define INPUTSIM_NAMED_KEYS(X) \
    X(Alt, 58) \
    X(AltGr, 61) \
    X(Backspace, 51) \
    X(CapsLock, 57) \
    X(ControlLeft, 59) \
    X(ControlRight, 62) \
    X(Delete, kNoCode) \
    X(DownArrow, 125) \
    X(End, kNoCode) \
    X(Escape, 53) \
    X(F1, 122) \
    X(F10, 109) \
    X(F11, 103) \
    X(F12, 111) \
    X(F2, 120) \
    X(F3, 99) \
    X(F4, 118) \
    X(F5, 96) \
    X(F6, 97) \
    X(F7, 98) \
    X(F8, 100) \
    X(F9, 101) \
    X(Home, kNoCode) \
    X(LeftArrow, 123) \
    X(MetaLeft, 55) \
    X(MetaRight, 54) \
    X(PageDown, kNoCode) \
    X(PageUp, kNoCode) \
    X(Return, 36) \
    X(RightArrow, 124) \
    X(ShiftLeft, 56) \
    X(ShiftRight, 60) \
    X(Space, 49) \
    X(Tab, 48) \
    X(UpArrow, 126) \
    X(PrintScreen, kNoCode) \
    X(ScrollLock, kNoCode) \
    X(Pause, kNoCode) \
    X(NumLock, kNoCode) \
    X(BackQuote, 50) \
    X(Num1, 18) \
    X(Num2, 19) \
    X(Num3, 20) \
    X(Num4, 21) \
    X(Num5, 23) \
    X(Num6, 22) \
    X(Num7, 26) \
    X(Num8, 28) \
    X(Num9, 25) \
    X(Num0, 29) \
    X(Minus, 27) \
    X(Equal, 24) \
    X(KeyQ, 12) \
    X(KeyW, 13) \
    X(KeyE, 14) \
    X(KeyR, 15) \
    X(KeyT, 17) \
    X(KeyY, 16) \
    X(KeyU, 32) \
    X(KeyI, 34) \
    X(KeyO, 31) \
    X(KeyP, 35) \
    X(LeftBracket, 33) \
    X(RightBracket, 30) \
    X(KeyA, 0) \
    X(KeyS, 1) \
    X(KeyD, 2) \
    X(KeyF, 3) \
    X(KeyG, 5) \
    X(KeyH, 4) \
    X(KeyJ, 38) \
    X(KeyK, 40) \
    X(KeyL, 37) \
    X(SemiColon, 41) \
    X(Quote, 39) \
    X(BackSlash, 42) \
    X(IntlBackslash, kNoCode) \
    X(KeyZ, 6) \
    X(KeyX, 7) \
    X(KeyC, 8) \
    X(KeyV, 9) \
    X(KeyB, 11) \
    X(KeyN, 45) \
    X(KeyM, 46) \
    X(Comma, 43) \
    X(Dot, 47) \
    X(Slash, 44) \
    X(Insert, kNoCode) \
    X(KpReturn, kNoCode) \
    X(KpMinus, kNoCode) \
    X(KpPlus, kNoCode) \
    X(KpMultiply, kNoCode) \
    X(KpDivide, kNoCode) \
    X(Kp0, kNoCode) \
    X(Kp1, kNoCode) \
    X(Kp2, kNoCode) \
    X(Kp3, kNoCode) \
    X(Kp4, kNoCode) \
    X(Kp5, kNoCode) \
    X(Kp6, kNoCode) \
    X(Kp7, kNoCode) \
    X(Kp8, kNoCode) \
    X(Kp9, kNoCode) \
    X(KpDelete, kNoCode) \
    X(Function, 63)


inline constexpr int kNoCode = -1;

enum class Key : std::uint8_t {
#define INPUTSIM_KEY_ENUM(name, code) name,
    INPUTSIM_NAMED_KEYS(INPUTSIM_KEY_ENUM)
#undef INPUTSIM_KEY_ENUM
};

inline constexpr int kNamedKeyCount = 0
#define INPUTSIM_KEY_COUNT(name, code) +1
    INPUTSIM_NAMED_KEYS(INPUTSIM_KEY_COUNT)
#undef INPUTSIM_KEY_COUNT
    ;

// A key outside the named set, carried as a raw platform key code.
struct UnknownKey {
    std::uint32_t code;
    friend bool operator==(const UnknownKey&, const UnknownKey&) = default;
};
using KeyboardKey = std::variant<Key, UnknownKey>;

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

// The macOS virtual key code of a key, if it has one. Unknown keys carry their code
// through when it fits in 16 bits.
std::optional<std::uint16_t> key_code(const KeyboardKey& key);

// Text form used in failure logs, e.g. "KeyPress(KeyA)", "ButtonRelease(Unknown(4))",
// "MouseMove { x: 10.0, y: 20.5 }", "Wheel { delta_x: 0, delta_y: -3 }".
std::string to_string(const KeyboardKey& key);
std::string to_string(const PointerButton& button);
std::string to_string(const SyntheticEvent& event);

}  // namespace inputsim
