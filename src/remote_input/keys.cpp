/*
 * Translates the browser's key codes into the input library's keys and posts presses and releases
 * for them. Both handlers log the code, look it up through key_for_code and hand the event to
 * post_or_log, whose result tells the dispatcher whether there is something to note as held. The
 * table is the one piece of shared state and is not changed after it is built. A code that is not
 * in it is logged and posts nothing.
 */
#include <string>
#include <unordered_map>

#include "log/log.h"
#include "remote_input/input_handlers.h"

namespace corvane::remote_input {
namespace {

using inputsim::Key;

// Built on the first call, which the language makes safe across threads, and then shared by
// reference. The map's keys are views, which works because they point at string literals; an entry
// made from a temporary string would dangle.
const std::unordered_map<std::string_view, Key>& CODE_TO_KEY() {
    // Two codes may share a key: "OSLeft" and "OSRight" are older browser names for "MetaLeft" and
    // "MetaRight". Some keys differ from their code's name, such as "AltRight", which becomes
    // AltGr, and "NumpadDecimal", which becomes KpDelete. Codes without an entry, such as "F13" or
    // "ContextMenu", are treated as unknown.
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

std::optional<inputsim::SyntheticEvent> handle_key_down(std::string_view code) {
    // The code is text sent by the browser, so it goes through log::untrusted here and in the
    // unknown-code line.
    log::line("key_down,{}", log::untrusted(code));
    if (const auto k = key_for_code(code)) return post_or_log(inputsim::KeyPress{*k});
    log::line("Unknown code: {}", log::untrusted(code));
    return std::nullopt;
}

std::optional<inputsim::SyntheticEvent> handle_key_up(std::string_view code) {
    log::line("key_up,{}", log::untrusted(code));
    // Uses the same table as the press, so a key goes up as the one that went down. Whether a
    // press came before is not checked; the release is posted regardless.
    if (const auto k = key_for_code(code)) return post_or_log(inputsim::KeyRelease{*k});
    log::line("Unknown code: {}", log::untrusted(code));
    return std::nullopt;
}

}  // namespace corvane::remote_input
