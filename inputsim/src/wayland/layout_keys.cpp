#include "layout_keys.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace inputsim::wayland {
namespace {

// Strokes remembered at most; a peer sending ever new characters cannot grow it further.
constexpr std::size_t kStrokeCacheLimit = 4096;
// Keys tried per character: a layout rarely types one character on more.
constexpr std::size_t kCandidatesPerCharacter = 4;
constexpr xkb_keycode_t kXwaylandMaxKeycode = 255;

bool is_keypad(xkb_keysym_t sym) { return sym >= XKB_KEY_KP_Space && sym <= XKB_KEY_KP_Equal; }

}  // namespace

std::unique_ptr<LayoutKeys> LayoutKeys::compile(std::string_view text) {
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    if (text.empty()) return nullptr;
    // A keymap in text form is complete: no include path or environment is read.
    xkb_context* context = xkb_context_new(
        static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
    if (context == nullptr) return nullptr;
    xkb_keymap* keymap = xkb_keymap_new_from_buffer(context, text.data(), text.size(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                     XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (keymap == nullptr) {
        xkb_context_unref(context);
        return nullptr;
    }
    return std::unique_ptr<LayoutKeys>(new LayoutKeys(context, keymap));
}

LayoutKeys::LayoutKeys(xkb_context* context, xkb_keymap* keymap)
    : context_(context), keymap_(keymap), scratch_(xkb_state_new(keymap)) {
    indexes_.resize(layout_count());
    indexed_.assign(layout_count(), false);
    probe_keys();
}

LayoutKeys::~LayoutKeys() {
    xkb_state_unref(scratch_);
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

std::uint32_t LayoutKeys::layout_count() const { return std::max<std::uint32_t>(1, xkb_keymap_num_layouts(keymap_)); }

// What each key does to the modifiers, pressed alone from a clear state: the keys that set
// Shift and the level modifiers are what a stroke presses, and the locks are followed.
void LayoutKeys::probe_keys() {
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(keymap_, XKB_MOD_NAME_SHIFT);
    const std::uint32_t shift_mask = shift == XKB_MOD_INVALID ? 0 : 1u << shift;
    std::uint32_t level3 = 0, level5 = 0;
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_); key <= xkb_keymap_max_keycode(keymap_); ++key) {
        if (xkb_keymap_key_get_name(keymap_, key) == nullptr) continue;
        xkb_state_update_mask(scratch_, 0, 0, 0, 0, 0, 0);
        xkb_state_update_key(scratch_, key, XKB_KEY_DOWN);
        const std::uint32_t sets = xkb_state_serialize_mods(scratch_, XKB_STATE_MODS_DEPRESSED);
        xkb_state_update_key(scratch_, key, XKB_KEY_UP);
        const std::uint32_t locks = xkb_state_serialize_mods(scratch_, XKB_STATE_MODS_LOCKED);
        xkb_state_update_key(scratch_, key, XKB_KEY_DOWN);  // a second press unlocks again
        xkb_state_update_key(scratch_, key, XKB_KEY_UP);
        if (sets == 0 && locks == 0) continue;
        probes_[key] = {sets, locks};
        // A key whose symbol names the modifier: the lowest such key, or the left Shift and
        // right Alt keys where they are one (a real keyboard has them; <LVL3> and the like
        // are keycodes no keyboard sends).
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap_, key, 0, 0, &syms) != 1) continue;
        const char* name = xkb_keymap_key_get_name(keymap_, key);
        const bool usual = std::strcmp(name, "LFSH") == 0 || std::strcmp(name, "RALT") == 0;
        const auto take = [&](std::uint32_t mask) {
            if (mask != 0 && std::has_single_bit(mask) && (usual || !modifier_keys_.contains(mask)))
                modifier_keys_[mask] = key;
        };
        if (syms[0] == XKB_KEY_Shift_L || syms[0] == XKB_KEY_Shift_R) {
            if (sets == shift_mask) take(sets);
        } else if (syms[0] == XKB_KEY_ISO_Level3_Shift) {
            if (std::has_single_bit(sets) && sets != shift_mask) level3 = sets, take(sets);
        } else if (syms[0] == XKB_KEY_ISO_Level5_Shift) {
            if (std::has_single_bit(sets) && sets != shift_mask) level5 = sets, take(sets);
        }
    }
    xkb_state_update_mask(scratch_, 0, 0, 0, 0, 0, 0);
    for (const std::uint32_t mask : {shift_mask, level3, level5})
        if (mask != 0 && modifier_keys_.contains(mask)) adjustable_ |= mask;
    // Every choice of the level modifiers, fewest first: the same for each character.
    for (std::uint32_t m = adjustable_;; m = (m - 1) & adjustable_) {
        level_choices_.push_back(m);
        if (m == 0) break;
    }
    std::stable_sort(level_choices_.begin(), level_choices_.end(),
                     [](std::uint32_t a, std::uint32_t b) { return std::popcount(a) < std::popcount(b); });
}

std::optional<std::uint32_t> LayoutKeys::key_setting(std::uint32_t modifier) const {
    const auto it = modifier_keys_.find(modifier);
    if (it == modifier_keys_.end()) return std::nullopt;
    return it->second;
}

std::uint32_t LayoutKeys::modifiers_of(std::uint32_t xkb_keycode) const {
    const auto it = probes_.find(xkb_keycode);
    return it == probes_.end() ? 0 : it->second.sets;
}

std::uint32_t LayoutKeys::locks_of(std::uint32_t xkb_keycode) const {
    const auto it = probes_.find(xkb_keycode);
    return it == probes_.end() ? 0 : it->second.locks;
}

const std::unordered_map<char32_t, std::vector<LayoutKeys::Candidate>>& LayoutKeys::index(std::uint32_t layout) const {
    auto& keys = indexes_[layout];
    if (indexed_[layout]) return keys;
    indexed_[layout] = true;
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_); key <= xkb_keymap_max_keycode(keymap_); ++key) {
        if (probes_.contains(key)) continue;  // a modifier or lock key types nothing
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, key, layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            if (xkb_keymap_key_get_syms_by_level(keymap_, key, layout, level, &syms) != 1) continue;
            const char32_t c = xkb_keysym_to_utf32(syms[0]);
            if (c == 0) continue;
            // Xwayland's clients see keycodes up to 255 only: keys past it come last.
            const std::uint32_t rank = key > kXwaylandMaxKeycode ? 2 : is_keypad(syms[0]) ? 1 : 0;
            keys[c].push_back({key, level, rank});
        }
    }
    for (auto& [c, candidates] : keys) {
        std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
            return a.rank != b.rank ? a.rank < b.rank : a.level < b.level;
        });
        if (candidates.size() > kCandidatesPerCharacter) candidates.resize(kCandidatesPerCharacter);
    }
    return keys;
}

// Each candidate key with each choice of level modifiers, fewest first, evaluated as a
// client would: the level the key's type gives, then Caps Lock's capitalisation where the
// type leaves Lock unused. Control and the like are left out: they do not pick the level.
std::optional<LayoutKeys::Stroke> LayoutKeys::stroke_for(char32_t c, std::uint32_t layout, std::uint32_t locked) const {
    layout = layout < layout_count() ? layout : 0;
    const CacheKey cache_key{c, layout, locked};
    if (const auto it = strokes_.find(cache_key); it != strokes_.end()) return it->second;
    if (strokes_.size() >= kStrokeCacheLimit) strokes_.clear();

    std::optional<Stroke> found;
    const auto& keys = index(layout);
    if (const auto it = keys.find(c); it != keys.end()) {
        for (const Candidate& candidate : it->second) {
            for (const std::uint32_t mods : level_choices_) {
                xkb_state_update_mask(scratch_, mods, 0, locked, 0, 0, layout);
                if (xkb_state_key_get_utf32(scratch_, candidate.xkb_keycode) == c) {
                    found = Stroke{candidate.xkb_keycode, mods};
                    break;
                }
            }
            if (found) break;
        }
    }
    strokes_.emplace(cache_key, found);
    return found;
}

}  // namespace inputsim::wayland
