#include "xkb_keymap.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <bit>
#include <tuple>

namespace inputsim::x11 {
namespace {

bool is_keypad(KeySym keysym) { return IsKeypadKey(keysym); }

}  // namespace

char32_t printable_character(KeySym keysym) {
    const std::uint32_t c = xkb_keysym_to_utf32(static_cast<xkb_keysym_t>(keysym));
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) return 0;
    return c;
}

KeySym keysym_for(char32_t c) { return xkb_utf32_to_keysym(static_cast<std::uint32_t>(c)); }

XkbKeymap::~XkbKeymap() {
    if (xkb_ != nullptr) XkbFreeKeyboard(xkb_, 0, True);
}

bool XkbKeymap::load(Display* display, int group) {
    if (xkb_ != nullptr) XkbFreeKeyboard(xkb_, 0, True);
    xkb_ = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
    bound_.clear();
    use_group(group);
    return xkb_ != nullptr;
}

void XkbKeymap::use_group(int group) {
    group_ = group;
    index();
}

// Where the server looks for a key's symbols when the active group is beyond the key's
// own groups (a us,ru layout: keys with one group still type in the second).
int XkbKeymap::key_group(KeyCode keycode, int group) const {
    const int groups = XkbKeyNumGroups(xkb_, keycode);
    if (groups == 0) return -1;
    if (group < groups) return group;
    const unsigned info = XkbKeyGroupInfo(xkb_, keycode);
    switch (XkbOutOfRangeGroupAction(info)) {
    case XkbRedirectIntoRange: {
        const int target = XkbOutOfRangeGroupNumber(info);
        return target < groups ? target : 0;
    }
    case XkbClampIntoRange: return groups - 1;
    default: return group % groups;
    }
}

void XkbKeymap::index() {
    keys_.clear();
    modifier_keys_.clear();
    adjustable_ = 0;
    if (xkb_ == nullptr) return;
    struct Found {
        KeyLevel key;
        bool keypad;
    };
    std::unordered_map<char32_t, std::vector<Found>> found;
    for (int code = xkb_->min_key_code; code <= xkb_->max_key_code; ++code) {
        const auto keycode = static_cast<KeyCode>(code);
        const int g = key_group(keycode, group_);
        if (g < 0) continue;
        const int width = XkbKeyGroupWidth(xkb_, keycode, g);
        for (int level = 0; level < width; ++level) {
            const KeySym sym = XkbKeySymEntry(xkb_, keycode, level, g);
            if (const char32_t c = printable_character(sym))
                found[c].push_back({KeyLevel{keycode, static_cast<unsigned>(level)}, is_keypad(sym)});
        }
        // The keys that select levels: Shift, level three (AltGr) and level five.
        const unsigned mods = xkb_->map->modmap[keycode];
        const KeySym first = XkbKeySymEntry(xkb_, keycode, 0, g);
        const bool shift = first == XK_Shift_L || first == XK_Shift_R;
        const bool level_shift = first == XK_ISO_Level3_Shift || first == XK_ISO_Level5_Shift;
        if ((shift && (mods & ShiftMask)) || (level_shift && mods != 0)) {
            const unsigned bit = shift ? unsigned{ShiftMask} : 1u << std::countr_zero(mods);
            if (!modifier_keys_.contains(bit) || first == XK_Shift_L) modifier_keys_[bit] = keycode;
            adjustable_ |= bit;
        }
    }
    for (auto& [c, list] : found) {
        std::stable_sort(list.begin(), list.end(), [](const Found& a, const Found& b) {
            return std::tie(a.keypad, a.key.level, a.key.keycode) < std::tie(b.keypad, b.key.level, b.key.keycode);
        });
        auto& keys = keys_[c];
        for (const auto& f : list) keys.push_back(f.key);
    }
    for (const auto& [keycode, c] : bound_) keys_[c].push_back(KeyLevel{keycode, 0});
}

const std::vector<KeyLevel>* XkbKeymap::keys_for(char32_t c) const {
    const auto it = keys_.find(c);
    return it == keys_.end() ? nullptr : &it->second;
}

std::optional<ModifierChange> XkbKeymap::change_for(const KeyLevel& key, unsigned current) const {
    if (xkb_ == nullptr) return std::nullopt;
    // A spare key is bound with the same symbol on both levels: no modifier matters to
    // its level (whether Lock changes its case is the type's, see set_symbol).
    if (bound_.contains(key.keycode)) return ModifierChange{};
    const int g = key_group(key.keycode, group_);
    if (g < 0) return std::nullopt;
    const XkbKeyTypePtr type = XkbKeyKeyType(xkb_, key.keycode, g);
    const unsigned mask = type->mods.mask;
    const auto level_of = [&](unsigned mods) -> unsigned {
        const unsigned masked = mods & mask;
        for (int i = 0; i < type->map_count; ++i) {
            const XkbKTMapEntryRec& entry = type->map[i];
            if (entry.active && entry.mods.mask == masked) return entry.level;
        }
        return 0;
    };
    const unsigned adjust = adjustable_ & mask;
    std::optional<ModifierChange> best;
    int best_cost = 0;
    // At most three adjustable bits: every combination is tried, the fewest changes win.
    for (unsigned subset = adjust;; subset = (subset - 1) & adjust) {
        const unsigned mods = (current & ~adjust) | subset;
        if (level_of(mods) == key.level) {
            const ModifierChange change{subset & ~current, current & adjust & ~subset};
            const int cost = std::popcount(change.set) + std::popcount(change.clear);
            if (!best || cost < best_cost) {
                best = change;
                best_cost = cost;
            }
        }
        if (subset == 0) break;
    }
    return best;
}

char32_t XkbKeymap::character_under(KeyCode keycode, unsigned mods) const {
    if (xkb_ == nullptr) return 0;
    const int g = key_group(keycode, group_);
    if (g < 0) return 0;
    const XkbKeyTypePtr type = XkbKeyKeyType(xkb_, keycode, g);
    const unsigned masked = mods & type->mods.mask;
    int level = 0;
    unsigned preserved = 0;
    for (int i = 0; i < type->map_count; ++i) {
        const XkbKTMapEntryRec& entry = type->map[i];
        if (entry.active && entry.mods.mask == masked) {
            level = entry.level;
            if (type->preserve != nullptr) preserved = type->preserve[i].mask;
            break;
        }
    }
    if (level >= XkbKeyGroupWidth(xkb_, keycode, g)) return 0;
    KeySym sym = XkbKeySymEntry(xkb_, keycode, level, g);
    const unsigned consumed = type->mods.mask & ~preserved;
    if ((mods & LockMask) && !(consumed & LockMask)) {
        KeySym lower = NoSymbol, upper = NoSymbol;
        XConvertCase(sym, &lower, &upper);
        sym = upper;
    }
    return printable_character(sym);
}

std::optional<KeyCode> XkbKeymap::key_setting(unsigned modifier_bit) const {
    const auto it = modifier_keys_.find(modifier_bit);
    if (it == modifier_keys_.end()) return std::nullopt;
    return it->second;
}

unsigned XkbKeymap::modifiers_of(KeyCode keycode) const {
    if (xkb_ == nullptr || keycode < xkb_->min_key_code || keycode > xkb_->max_key_code) return 0;
    return xkb_->map->modmap[keycode];
}

std::vector<KeyCode> XkbKeymap::unbound_keycodes() const {
    std::vector<KeyCode> out;
    if (xkb_ == nullptr) return out;
    // From the top: the low codes are where real keyboards have their keys.
    for (int code = xkb_->max_key_code; code >= xkb_->min_key_code; --code) {
        const auto keycode = static_cast<KeyCode>(code);
        if (XkbKeyNumGroups(xkb_, keycode) == 0 && xkb_->map->modmap[keycode] == 0) out.push_back(keycode);
    }
    return out;
}

void XkbKeymap::note_bound(KeyCode keycode, char32_t c) {
    note_unbound(keycode);
    bound_[keycode] = c;
    keys_[c].push_back(KeyLevel{keycode, 0});
}

void XkbKeymap::set_symbol(KeyCode keycode, KeySym keysym, char32_t c) {
    if (xkb_ == nullptr) return;
    XkbSymMapRec& map = xkb_->map->key_sym_map[keycode];
    if (keysym == NoSymbol) {
        XkbResizeKeySyms(xkb_, keycode, 0);
        map.width = 0;
        map.group_info = XkbSetGroupInfo(0, XkbWrapIntoRange, 0);
        note_unbound(keycode);
        return;
    }
    KeySym* symbols = XkbResizeKeySyms(xkb_, keycode, 2);
    if (symbols == nullptr) return;
    symbols[0] = keysym;
    symbols[1] = keysym;
    // The alphabetic type takes Lock as well as Shift, so Caps Lock leaves the symbol
    // as it is instead of upper-casing it (é stays é); with the same symbol on both
    // levels, no Shift or Lock changes it.
    map.kt_index[0] = XkbAlphabeticIndex;
    map.width = 2;
    map.group_info = XkbSetGroupInfo(1, XkbWrapIntoRange, 0);
    note_bound(keycode, c);
}

bool XkbKeymap::send_symbols(Display* display, KeyCode first, KeyCode last) {
    if (xkb_ == nullptr || first > last) return false;
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = first;
    changes.num_key_syms = static_cast<unsigned char>(last - first + 1);
    return XkbChangeMap(display, xkb_, &changes);
}

void XkbKeymap::note_unbound(KeyCode keycode) {
    const auto it = bound_.find(keycode);
    if (it == bound_.end()) return;
    auto& keys = keys_[it->second];
    std::erase(keys, KeyLevel{keycode, 0});
    if (keys.empty()) keys_.erase(it->second);
    bound_.erase(it);
}

}  // namespace inputsim::x11
