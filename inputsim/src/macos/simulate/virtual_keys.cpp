#include "simulate/virtual_keys.h"

#include <variant>

namespace inputsim::macos {
namespace {

constexpr int kNoCode = -1;

// A switch rather than an array so that the compiler reports a key added to the
// vocabulary without a code here (-Wswitch).
int code_of(Key key) {
    switch (key) {
    case Key::Alt: return 58;
    case Key::AltGr: return 61;
    case Key::Backspace: return 51;
    case Key::CapsLock: return 57;
    case Key::ControlLeft: return 59;
    case Key::ControlRight: return 62;
    case Key::Delete: return kNoCode;
    case Key::DownArrow: return 125;
    case Key::End: return kNoCode;
    case Key::Escape: return 53;
    case Key::F1: return 122;
    case Key::F10: return 109;
    case Key::F11: return 103;
    case Key::F12: return 111;
    case Key::F2: return 120;
    case Key::F3: return 99;
    case Key::F4: return 118;
    case Key::F5: return 96;
    case Key::F6: return 97;
    case Key::F7: return 98;
    case Key::F8: return 100;
    case Key::F9: return 101;
    case Key::Home: return kNoCode;
    case Key::LeftArrow: return 123;
    case Key::MetaLeft: return 55;
    case Key::MetaRight: return 54;
    case Key::PageDown: return kNoCode;
    case Key::PageUp: return kNoCode;
    case Key::Return: return 36;
    case Key::RightArrow: return 124;
    case Key::ShiftLeft: return 56;
    case Key::ShiftRight: return 60;
    case Key::Space: return 49;
    case Key::Tab: return 48;
    case Key::UpArrow: return 126;
    case Key::PrintScreen: return kNoCode;
    case Key::ScrollLock: return kNoCode;
    case Key::Pause: return kNoCode;
    case Key::NumLock: return kNoCode;
    case Key::BackQuote: return 50;
    case Key::Num1: return 18;
    case Key::Num2: return 19;
    case Key::Num3: return 20;
    case Key::Num4: return 21;
    case Key::Num5: return 23;
    case Key::Num6: return 22;
    case Key::Num7: return 26;
    case Key::Num8: return 28;
    case Key::Num9: return 25;
    case Key::Num0: return 29;
    case Key::Minus: return 27;
    case Key::Equal: return 24;
    case Key::KeyQ: return 12;
    case Key::KeyW: return 13;
    case Key::KeyE: return 14;
    case Key::KeyR: return 15;
    case Key::KeyT: return 17;
    case Key::KeyY: return 16;
    case Key::KeyU: return 32;
    case Key::KeyI: return 34;
    case Key::KeyO: return 31;
    case Key::KeyP: return 35;
    case Key::LeftBracket: return 33;
    case Key::RightBracket: return 30;
    case Key::KeyA: return 0;
    case Key::KeyS: return 1;
    case Key::KeyD: return 2;
    case Key::KeyF: return 3;
    case Key::KeyG: return 5;
    case Key::KeyH: return 4;
    case Key::KeyJ: return 38;
    case Key::KeyK: return 40;
    case Key::KeyL: return 37;
    case Key::SemiColon: return 41;
    case Key::Quote: return 39;
    case Key::BackSlash: return 42;
    case Key::IntlBackslash: return kNoCode;
    case Key::KeyZ: return 6;
    case Key::KeyX: return 7;
    case Key::KeyC: return 8;
    case Key::KeyV: return 9;
    case Key::KeyB: return 11;
    case Key::KeyN: return 45;
    case Key::KeyM: return 46;
    case Key::Comma: return 43;
    case Key::Dot: return 47;
    case Key::Slash: return 44;
    case Key::Insert: return kNoCode;
    case Key::KpReturn: return kNoCode;
    case Key::KpMinus: return kNoCode;
    case Key::KpPlus: return kNoCode;
    case Key::KpMultiply: return kNoCode;
    case Key::KpDivide: return kNoCode;
    case Key::Kp0: return kNoCode;
    case Key::Kp1: return kNoCode;
    case Key::Kp2: return kNoCode;
    case Key::Kp3: return kNoCode;
    case Key::Kp4: return kNoCode;
    case Key::Kp5: return kNoCode;
    case Key::Kp6: return kNoCode;
    case Key::Kp7: return kNoCode;
    case Key::Kp8: return kNoCode;
    case Key::Kp9: return kNoCode;
    case Key::KpDelete: return kNoCode;
    case Key::Function: return 63;
    // The media and brightness keys go as system-defined events (media_keys.h), as macOS
    // keyboards send them and as the system acts on them.
    case Key::VolumeUp: return kNoCode;
    case Key::VolumeDown: return kNoCode;
    case Key::VolumeMute: return kNoCode;
    case Key::MediaPlayPause: return kNoCode;
    case Key::MediaNextTrack: return kNoCode;
    case Key::MediaPreviousTrack: return kNoCode;
    case Key::MediaStop: return kNoCode;
    case Key::BrightnessUp: return kNoCode;
    case Key::BrightnessDown: return kNoCode;
    }
    return kNoCode;
}

}  // namespace

std::optional<std::uint16_t> virtual_key_code(const KeyboardKey& key) {
    if (const auto* unknown = std::get_if<UnknownKey>(&key)) {
        if (unknown->code < 65536) return static_cast<std::uint16_t>(unknown->code);
        return std::nullopt;
    }
    if (std::holds_alternative<CharacterKey>(key)) return std::nullopt;
    const int code = code_of(std::get<Key>(key));
    if (code == kNoCode) return std::nullopt;
    return static_cast<std::uint16_t>(code);
}

}  // namespace inputsim::macos
