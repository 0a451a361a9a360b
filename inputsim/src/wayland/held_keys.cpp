#include "held_keys.h"

namespace inputsim::wayland {

void HeldKeys::key(std::uint32_t xkb_keycode, bool pressed, const LayoutKeys* keys) {
    if (!pressed) {
        by_code_.erase(xkb_keycode);
        return;
    }
    if (by_code_.insert(xkb_keycode).second && keys) locked_ ^= keys->locks_of(xkb_keycode);
}

bool HeldKeys::holds_shortcut_modifier(const LayoutKeys& keys) const {
    for (const std::uint32_t k : by_code_)
        if (keys.locks_of(k) == 0 && (keys.modifiers_of(k) & ~keys.adjustable()) != 0) return true;
    return false;
}

std::optional<std::vector<KeyChange>> HeldKeys::press_character(char32_t c, const LayoutKeys& keys,
                                                                std::uint32_t layout,
                                                                std::optional<std::uint32_t> locked) {
    const std::uint32_t locks = holds_shortcut_modifier(keys) ? 0 : locked.value_or(locked_);
    const auto stroke = keys.stroke_for(c, layout, locks);
    if (!stroke) return std::nullopt;

    const std::uint32_t adjustable = keys.adjustable();
    std::vector<std::uint32_t> lifted;
    std::uint32_t held_mods = 0;
    for (const std::uint32_t k : by_code_) {
        const std::uint32_t mods = keys.modifiers_of(k) & adjustable;
        if (mods & ~stroke->level_mods)
            lifted.push_back(k);
        else
            held_mods |= mods;
    }
    std::vector<std::uint32_t> added;
    for (std::uint32_t missing = stroke->level_mods & ~held_mods; missing != 0; missing &= missing - 1) {
        const auto k = keys.key_setting(missing & (0u - missing));
        if (!k) return std::nullopt;
        added.push_back(*k);
    }

    std::vector<KeyChange> changes;
    if (const auto earlier = characters_.find(c); earlier != characters_.end())
        changes.push_back({earlier->second, false});
    for (const std::uint32_t k : lifted) changes.push_back({k, false});
    for (const std::uint32_t k : added) changes.push_back({k, true});
    changes.push_back({stroke->xkb_keycode, true});
    for (auto k = added.rbegin(); k != added.rend(); ++k) changes.push_back({*k, false});
    for (const std::uint32_t k : lifted) changes.push_back({k, true});
    characters_[c] = stroke->xkb_keycode;
    return changes;
}

std::optional<std::uint32_t> HeldKeys::release_character(char32_t c) {
    const auto it = characters_.find(c);
    if (it == characters_.end()) return std::nullopt;
    const std::uint32_t key = it->second;
    characters_.erase(it);
    return key;
}

void HeldKeys::clear() {
    by_code_.clear();
    characters_.clear();
    locked_ = 0;
}

}  // namespace inputsim::wayland
