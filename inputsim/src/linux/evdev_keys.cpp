#include "evdev_keys.h"

#include <cstdint>
#include <variant>

namespace inputsim::linux_keys {

// A switch rather than an array so that the compiler reports a key added to the
// vocabulary without a code here (-Wswitch).
int evdev_code(Key key) {
    switch (key) {
    case Key::Alt: return 56;            // KEY_LEFTALT
    case Key::AltGr: return 100;         // KEY_RIGHTALT
    case Key::Backspace: return 14;
    case Key::CapsLock: return 58;
    case Key::ControlLeft: return 29;
    case Key::ControlRight: return 97;
    case Key::Delete: return 111;
    case Key::DownArrow: return 108;
    case Key::End: return 107;
    case Key::Escape: return 1;
    case Key::F1: return 59;
    case Key::F2: return 60;
    case Key::F3: return 61;
    case Key::F4: return 62;
    case Key::F5: return 63;
    case Key::F6: return 64;
    case Key::F7: return 65;
    case Key::F8: return 66;
    case Key::F9: return 67;
    case Key::F10: return 68;
    case Key::F11: return 87;
    case Key::F12: return 88;
    case Key::Home: return 102;
    case Key::LeftArrow: return 105;
    case Key::MetaLeft: return 125;
    case Key::MetaRight: return 126;
    case Key::PageDown: return 109;
    case Key::PageUp: return 104;
    case Key::Return: return 28;         // KEY_ENTER
    case Key::RightArrow: return 106;
    case Key::ShiftLeft: return 42;
    case Key::ShiftRight: return 54;
    case Key::Space: return 57;
    case Key::Tab: return 15;
    case Key::UpArrow: return 103;
    case Key::PrintScreen: return 99;    // KEY_SYSRQ
    case Key::ScrollLock: return 70;
    case Key::Pause: return 119;
    case Key::NumLock: return 69;
    case Key::BackQuote: return 41;      // KEY_GRAVE
    case Key::Num1: return 2;
    case Key::Num2: return 3;
    case Key::Num3: return 4;
    case Key::Num4: return 5;
    case Key::Num5: return 6;
    case Key::Num6: return 7;
    case Key::Num7: return 8;
    case Key::Num8: return 9;
    case Key::Num9: return 10;
    case Key::Num0: return 11;
    case Key::Minus: return 12;
    case Key::Equal: return 13;
    case Key::KeyQ: return 16;
    case Key::KeyW: return 17;
    case Key::KeyE: return 18;
    case Key::KeyR: return 19;
    case Key::KeyT: return 20;
    case Key::KeyY: return 21;
    case Key::KeyU: return 22;
    case Key::KeyI: return 23;
    case Key::KeyO: return 24;
    case Key::KeyP: return 25;
    case Key::LeftBracket: return 26;
    case Key::RightBracket: return 27;
    case Key::KeyA: return 30;
    case Key::KeyS: return 31;
    case Key::KeyD: return 32;
    case Key::KeyF: return 33;
    case Key::KeyG: return 34;
    case Key::KeyH: return 35;
    case Key::KeyJ: return 36;
    case Key::KeyK: return 37;
    case Key::KeyL: return 38;
    case Key::SemiColon: return 39;
    case Key::Quote: return 40;          // KEY_APOSTROPHE
    case Key::BackSlash: return 43;
    case Key::IntlBackslash: return 86;  // KEY_102ND, the extra key of ISO layouts
    case Key::KeyZ: return 44;
    case Key::KeyX: return 45;
    case Key::KeyC: return 46;
    case Key::KeyV: return 47;
    case Key::KeyB: return 48;
    case Key::KeyN: return 49;
    case Key::KeyM: return 50;
    case Key::Comma: return 51;
    case Key::Dot: return 52;
    case Key::Slash: return 53;
    case Key::Insert: return 110;
    case Key::KpReturn: return 96;       // KEY_KPENTER
    case Key::KpMinus: return 74;
    case Key::KpPlus: return 78;
    case Key::KpMultiply: return 55;     // KEY_KPASTERISK
    case Key::KpDivide: return 98;       // KEY_KPSLASH
    case Key::Kp0: return 82;
    case Key::Kp1: return 79;
    case Key::Kp2: return 80;
    case Key::Kp3: return 81;
    case Key::Kp4: return 75;
    case Key::Kp5: return 76;
    case Key::Kp6: return 77;
    case Key::Kp7: return 71;
    case Key::Kp8: return 72;
    case Key::Kp9: return 73;
    case Key::KpDelete: return 83;       // KEY_KPDOT
    case Key::Function: return 464;      // KEY_FN: beyond one byte once offset, never posts
    case Key::VolumeUp: return 115;
    case Key::VolumeDown: return 114;
    case Key::VolumeMute: return 113;    // KEY_MUTE
    case Key::MediaPlayPause: return 164;
    case Key::MediaNextTrack: return 163;     // KEY_NEXTSONG
    case Key::MediaPreviousTrack: return 165; // KEY_PREVIOUSSONG
    case Key::MediaStop: return 166;     // KEY_STOPCD
    case Key::BrightnessUp: return 225;
    case Key::BrightnessDown: return 224;
    }
    return -1;
}

std::optional<std::uint32_t> xkb_keycode(const KeyboardKey& key) {
    // Unknown keys arrive from the network; compare in 64 bits so no code wraps into range.
    if (std::holds_alternative<CharacterKey>(key)) return std::nullopt;  // no position of its own
    const std::int64_t code = std::holds_alternative<UnknownKey>(key)
                                  ? std::int64_t{std::get<UnknownKey>(key).code}
                                  : std::int64_t{evdev_code(std::get<Key>(key))} + kEvdevToXkb;
    if (code < kEvdevToXkb || code > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(code);
}

}  // namespace inputsim::linux_keys
