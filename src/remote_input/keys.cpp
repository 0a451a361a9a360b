#include <string>
#include <unordered_map>
#include <vector>

#include "log/log.h"
#include "inputsim/simulate.h"
#include "remote_input/held_inputs.h"
#include "remote_input/input_handlers.h"

namespace corvane::remote_input {
namespace {

using inputsim::Key;

const std::unordered_map<std::string_view, Key>& CODE_TO_KEY() {
    static const std::unordered_map<std::string_view, Key> table = {
        {"AltLeft", Key::Alt},
        {"AltRight", Key::AltGr},
        {"ControlLeft", Key::ControlLeft},
        {"ControlRight", Key::ControlRight},
        {"ShiftLeft", Key::ShiftLeft},
        {"ShiftRight", Key::ShiftRight},
        {"CapsLock", Key::CapsLock},
        {"MetaLeft", Key::MetaLeft},
        {"OSLeft", Key::MetaLeft},
        {"MetaRight", Key::MetaRight},
        {"OSRight", Key::MetaRight},
        {"Fn", Key::Function},
        {"Backspace", Key::Backspace},
        {"Delete", Key::Delete},
        {"Tab", Key::Tab},
        {"Space", Key::Space},
        {"Escape", Key::Escape},
        {"Insert", Key::Insert},
        {"Home", Key::Home},
        {"End", Key::End},
        {"PageUp", Key::PageUp},
        {"PageDown", Key::PageDown},
        {"PrintScreen", Key::PrintScreen},
        {"ScrollLock", Key::ScrollLock},
        {"Pause", Key::Pause},
        {"NumLock", Key::NumLock},
        {"Enter", Key::Return},
        {"ArrowUp", Key::UpArrow},
        {"ArrowDown", Key::DownArrow},
        {"ArrowLeft", Key::LeftArrow},
        {"ArrowRight", Key::RightArrow},
        {"F1", Key::F1},
        {"F2", Key::F2},
        {"F3", Key::F3},
        {"F4", Key::F4},
        {"F5", Key::F5},
        {"F6", Key::F6},
        {"F7", Key::F7},
        {"F8", Key::F8},
        {"F9", Key::F9},
        {"F10", Key::F10},
        {"F11", Key::F11},
        {"F12", Key::F12},
        {"KeyA", Key::KeyA},
        {"KeyB", Key::KeyB},
        {"KeyC", Key::KeyC},
        {"KeyD", Key::KeyD},
        {"KeyE", Key::KeyE},
        {"KeyF", Key::KeyF},
        {"KeyG", Key::KeyG},
        {"KeyH", Key::KeyH},
        {"KeyI", Key::KeyI},
        {"KeyJ", Key::KeyJ},
        {"KeyK", Key::KeyK},
        {"KeyL", Key::KeyL},
        {"KeyM", Key::KeyM},
        {"KeyN", Key::KeyN},
        {"KeyO", Key::KeyO},
        {"KeyP", Key::KeyP},
        {"KeyQ", Key::KeyQ},
        {"KeyR", Key::KeyR},
        {"KeyS", Key::KeyS},
        {"KeyT", Key::KeyT},
        {"KeyU", Key::KeyU},
        {"KeyV", Key::KeyV},
        {"KeyW", Key::KeyW},
        {"KeyX", Key::KeyX},
        {"KeyY", Key::KeyY},
        {"KeyZ", Key::KeyZ},
        {"Digit0", Key::Num0},
        {"Digit1", Key::Num1},
        {"Digit2", Key::Num2},
        {"Digit3", Key::Num3},
        {"Digit4", Key::Num4},
        {"Digit5", Key::Num5},
        {"Digit6", Key::Num6},
        {"Digit7", Key::Num7},
        {"Digit8", Key::Num8},
        {"Digit9", Key::Num9},
        {"Backquote", Key::BackQuote},
        {"Minus", Key::Minus},
        {"Equal", Key::Equal},
        {"Quote", Key::Quote},
        {"Comma", Key::Comma},
        {"Slash", Key::Slash},
        {"IntlBackslash", Key::IntlBackslash},
        {"BracketLeft", Key::LeftBracket},
        {"BracketRight", Key::RightBracket},
        {"Semicolon", Key::SemiColon},
        {"Backslash", Key::BackSlash},
        {"Period", Key::Dot},
        {"Numpad0", Key::Kp0},
        {"Numpad1", Key::Kp1},
        {"Numpad2", Key::Kp2},
        {"Numpad3", Key::Kp3},
        {"Numpad4", Key::Kp4},
        {"Numpad5", Key::Kp5},
        {"Numpad6", Key::Kp6},
        {"Numpad7", Key::Kp7},
        {"Numpad8", Key::Kp8},
        {"Numpad9", Key::Kp9},
        {"NumpadEnter", Key::KpReturn},
        {"NumpadSubtract", Key::KpMinus},
        {"NumpadAdd", Key::KpPlus},
        {"NumpadMultiply", Key::KpMultiply},
        {"NumpadDivide", Key::KpDivide},
        {"NumpadDecimal", Key::KpDelete},
        // Media and brightness keys; Firefox before version 49 named the volume keys
        // without "Audio".
        {"AudioVolumeUp", Key::VolumeUp},
        {"AudioVolumeDown", Key::VolumeDown},
        {"AudioVolumeMute", Key::VolumeMute},
        {"VolumeUp", Key::VolumeUp},
        {"VolumeDown", Key::VolumeDown},
        {"VolumeMute", Key::VolumeMute},
        {"MediaPlayPause", Key::MediaPlayPause},
        {"MediaTrackNext", Key::MediaNextTrack},
        {"MediaTrackPrevious", Key::MediaPreviousTrack},
        {"MediaStop", Key::MediaStop},
        {"BrightnessUp", Key::BrightnessUp},
        {"BrightnessDown", Key::BrightnessDown},
    };
    return table;
}

}  // namespace

// The match is exact and case-sensitive: "KeyA" is found, "keya" and an empty code are not.
std::optional<inputsim::KeyboardKey> key_for_code(std::string_view code) {
    const auto& table = CODE_TO_KEY();
    if (const auto it = table.find(code); it != table.end()) return it->second;
    return std::nullopt;
}

namespace {

// Ctrl, Alt and Meta make a key a shortcut, which means its letter; Shift and AltGr only
// choose which character the key types.
bool holds_shortcut_modifier(const KeyPresses& presses) {
    for (const Key k : {Key::ControlLeft, Key::ControlRight, Key::Alt, Key::MetaLeft, Key::MetaRight})
        if (presses.holds(k)) return true;
    return false;
}

// The paste chord for a character the layout lacks. A Shift or AltGr the page holds chose
// the character, which is on the clipboard now: it is let go around the chord, so that the
// application gets Ctrl+v rather than Ctrl+Shift+v, and pressed again after. False when
// the clipboard could not be set.
bool paste_character(const KeyPresses& presses, HeldInputs& held, char32_t c) {
    std::vector<Key> lifted;
    for (const Key k : {Key::ShiftLeft, Key::ShiftRight, Key::AltGr}) {
        if (!presses.holds(k)) continue;
        if (const auto released = post_or_log(inputsim::KeyRelease{k})) {
            held.note_posted(*released);
            lifted.push_back(k);
        }
    }
    const bool pasted = handle_paste(utf8_of(c));
    for (const Key k : lifted)
        if (const auto pressed = post_or_log(inputsim::KeyPress{k})) held.note_posted(*pressed);
    return pasted;
}

}  // namespace

// A printable key value is typed as that character through the desktop's own layout. What
// the backend cannot type there (a Latin letter on a Cyrillic layout, é on German) is
// pasted when it is text; in a shortcut, or when the clipboard cannot be set, its code's key
// is pressed, so that Ctrl+z is undo whatever the layout.
std::optional<inputsim::SyntheticEvent> handle_key_down(KeyPresses& presses, HeldInputs& held,
                                                        std::string_view code, std::string_view key) {
    log::line("key_down,{}", log::untrusted(code));
    const auto by_code = key_for_code(code);
    std::string identity = KeyPresses::identity(code, by_code.has_value(), key);
    const auto c = typed_character(key);
    const auto release = [&](const inputsim::KeyboardKey& k) {
        if (const auto released = post_or_log(inputsim::KeyRelease{k})) held.note_posted(*released);
    };
    // A second press of a held key (a repeat) presses it again; one that would press
    // another key (Shift came in between) lets the first one go, so nothing stays held.
    presses.take_pasted(identity);
    std::optional<inputsim::KeyboardKey> repeated;
    if (auto before = presses.take(identity)) {
        const auto next = c ? std::optional<inputsim::KeyboardKey>(inputsim::CharacterKey{*c}) : by_code;
        if (next && *next == *before) repeated = std::move(before);
        else release(*before);
    }
    if (c) {
        const inputsim::KeyboardKey character = inputsim::CharacterKey{*c};
        if (inputsim::post_event(inputsim::KeyPress{character})) {
            if (!presses.add(identity, character)) {
                log::line("Too many keys held, {} not pressed", log::untrusted(code));
                post_or_log(inputsim::KeyRelease{character});
                return std::nullopt;
            }
            return inputsim::KeyPress{character};
        }
        // Refused: the key a repeat would have pressed again is not held any more.
        if (repeated) release(*repeated);
        if (!by_code || !holds_shortcut_modifier(presses)) {
            if (paste_character(presses, held, *c) || !by_code) {
                presses.note_pasted(std::move(identity));
                return std::nullopt;
            }
        }
    }
    if (!by_code) {
        log::line("Unknown code: {}", log::untrusted(code));
        return std::nullopt;
    }
    if (!presses.add(identity, *by_code)) {
        log::line("Too many keys held, {} not pressed", log::untrusted(code));
        return std::nullopt;
    }
    return post_or_log(inputsim::KeyPress{*by_code});
}

std::optional<inputsim::SyntheticEvent> handle_key_up(KeyPresses& presses, std::string_view code,
                                                      std::string_view key) {
    log::line("key_up,{}", log::untrusted(code));
    const auto by_code = key_for_code(code);
    const std::string identity = KeyPresses::identity(code, by_code.has_value(), key);
    if (const auto pressed = presses.take(identity)) return post_or_log(inputsim::KeyRelease{*pressed});
    if (presses.take_pasted(identity)) return std::nullopt;  // its character was pasted: nothing to let go
    // Never pressed here (an older page's release, or one after a reconnect): by code.
    if (by_code) return post_or_log(inputsim::KeyRelease{*by_code});
    if (!typed_character(key)) log::line("Unknown code: {}", log::untrusted(code));
    return std::nullopt;
}

}  // namespace corvane::remote_input
