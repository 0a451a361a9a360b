// Characters typed through the X server's own layout, on one Xvfb switched between
// layouts with setxkbmap, read by an independent client as an application reads them
// (XLookupString with the event's modifiers).
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "character_keys.h"
#include "connection.h"
#include "x_watcher.h"
#include "xvfb.h"

#undef KeyPress
#undef KeyRelease

namespace x11test {
namespace {

using namespace std::chrono_literals;
using corvane::test::Watched;
using inputsim::x11::CharacterKeys;
using inputsim::x11::LockedDisplay;

[[maybe_unused]] auto* const kServer = ::testing::AddGlobalTestEnvironment(new corvane::test::XvfbEnvironment);

constexpr auto kEventTimeout = 5s;
constexpr KeyCode kControlL = 37;  // evdev KEY_LEFTCTRL + 8
constexpr KeyCode kShiftL = 50;    // evdev KEY_LEFTSHIFT + 8
constexpr KeyCode kCapsLock = 66;  // evdev KEY_CAPSLOCK + 8

// The text that today's page sends: ASCII punctuation that moves between layouts, letters
// that swap places (y/z, a/q, w/z), characters only some layouts have (é € ñ).
const std::u32string kText = U"yz@\"#'é€ñ Hello, World! 1+1=2";
const std::string kTextUtf8 = "yz@\"#'é€ñ Hello, World! 1+1=2";

// After another client changed the keymap or the state: the server's report of it is
// ahead of this round trip's reply on our connection, so the next stroke reads it. Without
// it the report can reach our socket a moment after the other client's own reply.
void round_trip_on_our_connection() {
    LockedDisplay display;
    ASSERT_TRUE(display);
    XSync(display.display(), False);
}

void set_layout(const std::string& arguments) {
    const std::string command = "setxkbmap " + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    round_trip_on_our_connection();
}

std::string typed_text(const std::vector<Watched>& seen) {
    std::string text;
    for (const auto& e : seen)
        if (e.kind == Watched::Kind::KeyDown) text += e.text;
    return text;
}

std::string describe(const std::vector<Watched>& seen) {
    std::string s;
    for (const auto& e : seen)
        if (e.kind == Watched::Kind::KeyDown) s += e.typed + "(" + std::to_string(e.state) + ") ";
    return s;
}

class LayoutTypingTest : public ::testing::Test {
protected:
    void SetUp() override {
        watcher_ = corvane::test::XWatcher::open();
        ASSERT_TRUE(watcher_) << "no X server on DISPLAY";
        probe_ = XOpenDisplay(nullptr);
        ASSERT_NE(probe_, nullptr);
    }
    void TearDown() override {
        {
            LockedDisplay display;
            if (display) {
                keys_.restore_all(display.display());
                XSync(display.display(), False);
            }
        }
        if (probe_ != nullptr) XCloseDisplay(probe_);
    }

    // A key pressed or released by position, as the page's named keys are.
    void by_position(KeyCode keycode, bool press) {
        LockedDisplay display;
        ASSERT_TRUE(display);
        XTestFakeKeyEvent(display.display(), keycode, press ? True : False, CurrentTime);
        XSync(display.display(), False);  // in before anything the probe asks
        keys_.note_key_by_position();
    }

    void type(const std::u32string& text) {
        LockedDisplay display;
        ASSERT_TRUE(display);
        for (const char32_t c : text) {
            ASSERT_TRUE(keys_.press(display.display(), c)) << "U+" << std::hex << static_cast<unsigned>(c);
            ASSERT_TRUE(keys_.release(display.display(), c));
        }
        XSync(display.display(), False);
    }

    // Key presses seen until the typed text has length bytes, or the timeout.
    std::vector<Watched> read_typed(std::size_t length) {
        return watcher_->collect([&](const std::vector<Watched>& seen) { return typed_text(seen).size() >= length; },
                                 kEventTimeout);
    }

    unsigned server_modifiers() {
        XkbStateRec state{};
        XkbGetState(probe_, XkbUseCoreKbd, &state);
        return state.mods;
    }
    unsigned locked_modifiers() {
        XkbStateRec state{};
        XkbGetState(probe_, XkbUseCoreKbd, &state);
        return state.locked_mods;
    }

    std::unique_ptr<corvane::test::XWatcher> watcher_;
    Display* probe_ = nullptr;
    CharacterKeys keys_;
};

TEST_F(LayoutTypingTest, TextAndShortcutsArriveAsTypedOnEveryLayout) {
    const std::string layouts[] = {"us", "de", "fr", "us dvorak", "ru", "gb"};
    const std::u32string shortcuts = U"zyacvqws";
    for (const auto& layout : layouts) {
        SCOPED_TRACE("layout " + layout);
        set_layout(layout);
        watcher_->discard();

        type(kText);
        const auto text = read_typed(kTextUtf8.size());
        EXPECT_EQ(typed_text(text), kTextUtf8) << describe(text);

        // Ctrl held by position, letters by character: the shortcut the person meant.
        by_position(kControlL, true);
        type(shortcuts);
        by_position(kControlL, false);
        const auto chords = read_typed(shortcuts.size());
        EXPECT_EQ(typed_text(chords), "zyacvqws") << describe(chords);
        for (const auto& e : chords) {
            if (e.kind == Watched::Kind::KeyDown && !e.text.empty()) {
                EXPECT_TRUE(e.state & ControlMask) << e.typed << " without Control";
            }
        }
        EXPECT_EQ(server_modifiers(), 0u) << "a modifier was left held";
    }
}

// The modifiers the page holds give way for a stroke that needs others, and come back.
TEST_F(LayoutTypingTest, HeldShiftIsLiftedOrAddedForTheLevelAndPutBack) {
    struct Case {
        const char* layout;
        std::u32string text;
        const char* expected;
    };
    const Case cases[] = {
        {"us", U"a1!A", "a1!A"},   // lowercase and digit under Shift: Shift lifted
        {"fr", U"é1&", "é1&"},     // fr digits are the shifted level; é and & are not
        {"de", U"@€q", "@€q"},     // AltGr added on top of a lifted Shift
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        set_layout(c.layout);
        watcher_->discard();
        by_position(kShiftL, true);
        type(c.text);
        const auto seen = read_typed(std::string(c.expected).size());
        EXPECT_EQ(typed_text(seen), c.expected) << describe(seen);
        EXPECT_EQ(server_modifiers(), unsigned{ShiftMask}) << "the page's Shift was not put back";
        by_position(kShiftL, false);
        EXPECT_EQ(server_modifiers(), 0u);
    }
}

// Caps Lock does not capitalise again what the page already capitalised: the character
// arrives as it was typed, whoever locked it, and the lock stays on for the person.
TEST_F(LayoutTypingTest, CapsLockedTextArrivesAsTyped) {
    struct Case {
        const char* layout;
        bool locked_by_page;  // the page's CapsLock key, or another client (the person at the desk)
    };
    const Case cases[] = {{"us", true}, {"de", true}, {"ru", true}, {"fr", false}};
    const std::u32string shortcuts = U"zyacv";
    // Every client hears of a change of the lock (indicators, on-screen notices): text
    // typed as a person types it under the lock changes it never.
    int xkb_event = 0;
    ASSERT_TRUE(XkbQueryExtension(probe_, nullptr, &xkb_event, nullptr, nullptr, nullptr));
    XkbSelectEventDetails(probe_, XkbUseCoreKbd, XkbStateNotify, XkbModifierLockMask, XkbModifierLockMask);
    const auto lock_changes = [&] {
        XSync(probe_, False);
        int changes = 0;
        while (XPending(probe_) > 0) {
            XEvent event;
            XNextEvent(probe_, &event);
            const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
            if (event.type == xkb_event && xkb.any.xkb_type == XkbStateNotify && (xkb.state.changed & XkbModifierLockMask))
                ++changes;
        }
        return changes;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        set_layout(c.layout);
        watcher_->discard();
        const auto toggle_caps = [&] {
            if (c.locked_by_page) {
                by_position(kCapsLock, true);
                by_position(kCapsLock, false);
            } else {
                const bool locked = locked_modifiers() & LockMask;
                XkbLockModifiers(probe_, XkbUseCoreKbd, LockMask, locked ? 0 : LockMask);
                XSync(probe_, False);
                round_trip_on_our_connection();
            }
        };
        toggle_caps();
        ASSERT_EQ(locked_modifiers() & LockMask, unsigned{LockMask});
        watcher_->discard();
        lock_changes();

        type(kText);
        const auto text = read_typed(kTextUtf8.size());
        EXPECT_EQ(typed_text(text), kTextUtf8) << describe(text);
        EXPECT_EQ(locked_modifiers() & LockMask, unsigned{LockMask}) << "Caps Lock was not put back";
        // On fr, é's key leaves Lock to upper-case it: the lock is let go for that stroke.
        EXPECT_EQ(lock_changes(), c.layout == std::string("fr") ? 2 : 0);

        by_position(kControlL, true);
        type(shortcuts);
        by_position(kControlL, false);
        const auto chords = read_typed(shortcuts.size());
        for (const auto& e : chords) {
            if (e.kind != Watched::Kind::KeyDown || e.text.empty()) continue;
            EXPECT_EQ(e.state & (ControlMask | ShiftMask), unsigned{ControlMask}) << e.typed << " not a plain Ctrl chord";
        }

        toggle_caps();
        ASSERT_EQ(locked_modifiers(), 0u);
        watcher_->discard();
        type(kText);
        const auto after = read_typed(kTextUtf8.size());
        EXPECT_EQ(typed_text(after), kTextUtf8) << describe(after);
        EXPECT_EQ(server_modifiers(), 0u) << "a modifier was left held";
    }
}

TEST_F(LayoutTypingTest, LayoutAndGroupChangesWhileRunningAreFollowed) {
    set_layout("us");
    watcher_->discard();
    type(U"zy");
    EXPECT_EQ(typed_text(read_typed(2)), "zy");

    set_layout("ru");  // setxkbmap while we run: a new keymap
    type(U"яz");
    EXPECT_EQ(typed_text(read_typed(std::string("яz").size())), "яz");

    // Two groups, switched by another client as a person's layout toggle does.
    set_layout("-layout us,ru");
    type(U"zя");
    EXPECT_EQ(typed_text(read_typed(std::string("zя").size())), "zя");
    XkbLockGroup(probe_, XkbUseCoreKbd, 1);
    XSync(probe_, False);
    round_trip_on_our_connection();
    type(U"яz");
    EXPECT_EQ(typed_text(read_typed(std::string("яz").size())), "яz");
    XkbLockGroup(probe_, XkbUseCoreKbd, 0);
    XSync(probe_, False);
}

TEST_F(LayoutTypingTest, SpareKeycodesCarryMissingCharactersAndAreGivenBack) {
    set_layout("de");
    watcher_->discard();
    type(U"ñ😀ñ");  // no key on de; the emoji outside the 16-bit plane on none
    const auto seen = read_typed(std::string("ñ😀ñ").size());
    EXPECT_EQ(typed_text(seen), "ñ😀ñ") << describe(seen);
    EXPECT_EQ(keys_.spares_bound(), 2u) << "one spare per character, reused";

    KeyCode spare = 0;
    for (const auto& e : seen)
        if (e.text == "ñ") spare = static_cast<KeyCode>(e.detail);
    ASSERT_NE(spare, 0);

    LockedDisplay display;
    ASSERT_TRUE(display);
    const auto now = CharacterKeys::Clock::now();
    EXPECT_TRUE(keys_.restore_idle(display.display(), now).has_value()) << "given back too early";
    EXPECT_FALSE(keys_.restore_idle(display.display(), now + CharacterKeys::kSpareKeptFor + 1ms).has_value());
    XSync(display.display(), False);
    EXPECT_EQ(keys_.spares_bound(), 0u);
    XkbDescPtr map = XkbGetMap(probe_, XkbKeySymsMask, XkbUseCoreKbd);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(XkbKeyNumGroups(map, spare), 0) << "the spare keycode still has a symbol";
    XkbFreeKeyboard(map, 0, True);
}

}  // namespace
}  // namespace x11test
