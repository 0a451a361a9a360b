#include "simulate/media_keys.h"

#include <variant>

namespace inputsim::macos {
namespace {

// The event's subtype for the auxiliary control buttons (the media keys).
constexpr std::int16_t kAuxControlButtons = 8;
// The key's state, in data1's second byte and in the modifier flags' matching byte.
constexpr std::int64_t kKeyDownState = 0xa;
constexpr std::int64_t kKeyUpState = 0xb;

// The key types of the auxiliary control buttons.
std::optional<std::int64_t> key_type(Key key) {
    switch (key) {
    case Key::VolumeUp: return 0;
    case Key::VolumeDown: return 1;
    case Key::BrightnessUp: return 2;
    case Key::BrightnessDown: return 3;
    case Key::VolumeMute: return 7;
    case Key::MediaPlayPause: return 16;
    case Key::MediaNextTrack: return 17;
    case Key::MediaPreviousTrack: return 18;
    default: return std::nullopt;
    }
}

}  // namespace

std::optional<SystemDefinedEvent> media_key_event(const KeyboardKey& key, bool down) {
    const auto* named = std::get_if<Key>(&key);
    if (named == nullptr) return std::nullopt;
    const auto type = key_type(*named);
    if (!type) return std::nullopt;
    const std::int64_t state = down ? kKeyDownState : kKeyUpState;
    // data1: the key type in the upper half, the state above the repeat flag (0: no repeat).
    // data2 is unused by these events and -1 by convention.
    return SystemDefinedEvent{static_cast<std::uint64_t>(state) << 8, kAuxControlButtons, (*type << 16) | (state << 8),
                              -1};
}

bool is_key_macos_lacks(const SyntheticEvent& event) {
    const KeyboardKey* key = nullptr;
    if (const auto* press = std::get_if<KeyPress>(&event)) key = &press->key;
    if (const auto* release = std::get_if<KeyRelease>(&event)) key = &release->key;
    return key != nullptr && *key == KeyboardKey{Key::MediaStop};
}

}  // namespace inputsim::macos
