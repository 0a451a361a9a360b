// Which key and level keys type a character through a compositor's keymap, on the layouts
// people use, without a compositor: keymaps compiled here from the evdev rules, as
// compositors make them, and handed over as text as a compositor does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "held_keys.h"
#include "layout_keys.h"

namespace corvane::test {
namespace {

using inputsim::wayland::HeldKeys;
using inputsim::wayland::KeyChange;
using inputsim::wayland::LayoutKeys;
using ::testing::ElementsAre;
using ::testing::Optional;

// evdev codes + 8, as in the keymap.
constexpr std::uint32_t kQ = 16 + 8, kE = 18 + 8, kY = 21 + 8, kA = 30 + 8, kZ = 44 + 8, kPeriod = 52 + 8;
constexpr std::uint32_t kDigit1 = 2 + 8, kDigit3 = 4 + 8, kSemicolon = 39 + 8;
constexpr std::uint32_t kShiftLeft = 42 + 8, kControlLeft = 29 + 8, kAltGr = 100 + 8, kCapsLock = 58 + 8;
constexpr std::uint32_t kShift = 1u << 0, kLock = 1u << 1;

std::unique_ptr<LayoutKeys> layout(const char* layouts, const char* variants = "") {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names{"evdev", "pc105", layouts, variants, ""};
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    EXPECT_TRUE(keymap) << layouts;
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    auto keys = text ? LayoutKeys::compile(std::string(text) + '\0') : nullptr;
    std::free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return keys;
}

struct StrokeCase {
    const char* layouts;
    const char* variants;
    std::uint32_t layout;
    char32_t c;
    std::uint32_t locked;
    std::optional<std::uint32_t> key;  // none: the layout has no key for it
    std::vector<std::uint32_t> level_keys;  // the keys whose modifiers the level needs
};

TEST(LayoutKeysTest, EachCharacterIsItsKeyWithTheLevelModifiersItNeeds) {
    const StrokeCase cases[] = {
        {"de", "", 0, U'z', 0, kY, {}},                    // y and z swap places
        {"de", "", 0, U'@', 0, kQ, {kAltGr}},              // level three
        {"de", "", 0, U'€', 0, kE, {kAltGr}},
        {"de", "", 0, U'£', 0, kDigit3, {kShiftLeft, kAltGr}},  // level four: Shift and AltGr
        {"de", "", 0, U'ñ', 0, std::nullopt, {}},
        {"us", "", 0, U'1', 0, kDigit1, {}},               // the main key, not the keypad's
        {"us", "dvorak", 0, U'v', 0, kPeriod, {}},
        {"us,ru", "", 1, U'ж', 0, kSemicolon, {}},         // the second layout when it is active
        {"us,ru", "", 0, U'ж', 0, std::nullopt, {}},
        {"us", "", 0, U'a', kLock, kA, {kShiftLeft}},      // Caps Lock on: Shift gives the lower case
        {"us", "", 0, U'A', kLock, kA, {}},
        {"us", "", 0, U'1', kLock, kDigit1, {}},           // digits do not follow the lock
        {"fr", "", 0, U'a', kLock, kQ, {kShiftLeft}},
        {"us", "", 0, U'Z', 0, kZ, {kShiftLeft}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.layouts) + "(" + c.variants + ") character " + std::to_string(c.c));
        const auto keys = layout(c.layouts, c.variants);
        ASSERT_TRUE(keys);
        const auto stroke = keys->stroke_for(c.c, c.layout, c.locked);
        ASSERT_EQ(stroke.has_value(), c.key.has_value());
        if (!stroke) continue;
        EXPECT_EQ(stroke->xkb_keycode, *c.key);
        std::uint32_t needed = 0;
        for (const std::uint32_t k : c.level_keys) needed |= keys->modifiers_of(k);
        EXPECT_EQ(stroke->level_mods, needed);
    }
}

TEST(LayoutKeysTest, TheLevelKeysAndLocksAreFoundInTheKeymap) {
    const auto de = layout("de");
    ASSERT_TRUE(de);
    EXPECT_EQ(de->modifiers_of(kShiftLeft), kShift);
    EXPECT_THAT(de->key_setting(kShift), Optional(kShiftLeft));
    EXPECT_THAT(de->key_setting(de->modifiers_of(kAltGr)), Optional(kAltGr));  // right Alt, not <LVL3>
    EXPECT_EQ(de->adjustable(), kShift | de->modifiers_of(kAltGr));
    EXPECT_EQ(de->locks_of(kCapsLock), kLock);
    EXPECT_EQ(de->locks_of(kA), 0u);
    EXPECT_FALSE(LayoutKeys::compile("xkb_keymap { nonsense"));
    EXPECT_FALSE(LayoutKeys::compile(""));
}

// The presses around a character's key among keys the page holds, and back as they were.
TEST(HeldKeysTest, AStrokeLiftsAddsAndRestoresLevelKeysAndLeavesShortcutsAlone) {
    const auto de = layout("de");
    ASSERT_TRUE(de);
    HeldKeys held;
    EXPECT_THAT(held.press_character(U'@', *de, 0, std::nullopt),
                Optional(ElementsAre(KeyChange{kAltGr, true}, KeyChange{kQ, true}, KeyChange{kAltGr, false})));
    EXPECT_THAT(held.release_character(U'@'), Optional(kQ));
    EXPECT_EQ(held.release_character(U'@'), std::nullopt);

    held.key(kShiftLeft, true, de.get());
    EXPECT_THAT(held.press_character(U'z', *de, 0, std::nullopt),
                Optional(ElementsAre(KeyChange{kShiftLeft, false}, KeyChange{kY, true}, KeyChange{kShiftLeft, true})));
    // A repeat lets the key go first.
    EXPECT_THAT(held.press_character(U'z', *de, 0, std::nullopt),
                Optional(ElementsAre(KeyChange{kY, false}, KeyChange{kShiftLeft, false}, KeyChange{kY, true},
                                     KeyChange{kShiftLeft, true})));
    held.release_character(U'z');
    EXPECT_THAT(held.press_character(U'Z', *de, 0, std::nullopt), Optional(ElementsAre(KeyChange{kY, true})));
    held.release_character(U'Z');
    held.key(kShiftLeft, false, de.get());

    // Caps Lock pressed by code is followed; the compositor's report wins over it.
    held.key(kCapsLock, true, de.get());
    held.key(kCapsLock, false, de.get());
    EXPECT_THAT(held.press_character(U'a', *de, 0, std::nullopt),
                Optional(ElementsAre(KeyChange{kShiftLeft, true}, KeyChange{kA, true}, KeyChange{kShiftLeft, false})));
    held.release_character(U'a');
    EXPECT_THAT(held.press_character(U'a', *de, 0, 0u), Optional(ElementsAre(KeyChange{kA, true})));
    held.release_character(U'a');
    // With Control held, a shortcut's letter is its key alone under the lock.
    held.key(kControlLeft, true, de.get());
    EXPECT_THAT(held.press_character(U'z', *de, 0, std::nullopt), Optional(ElementsAre(KeyChange{kY, true})));
    EXPECT_EQ(held.press_character(U'ñ', *de, 0, std::nullopt), std::nullopt);

    held.clear();
    EXPECT_EQ(held.release_character(U'z'), std::nullopt);
    EXPECT_THAT(held.press_character(U'a', *de, 0, std::nullopt), Optional(ElementsAre(KeyChange{kA, true})));
}

}  // namespace
}  // namespace corvane::test
