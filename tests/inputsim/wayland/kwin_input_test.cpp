// The KWin fake input backend on a real headless KWin with a German layout: what inputsim
// posts is what a full-screen window of the test's own receives, read through the keymap
// KWin sends it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "headless_kwin.h"
#include "inputsim/backend.h"
#include "inputsim/simulate.h"
#include "kwin/kwin_backend.h"
#include "media_keys.h"
#include "page_key_messages.h"
#include "replaying_program.h"
#include "typed_text.h"
#include "wayland_watcher.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using inputsim::Button;
using inputsim::ButtonPress;
using inputsim::ButtonRelease;
using inputsim::Key;
using inputsim::KeyPress;
using inputsim::KeyRelease;

constexpr auto kEventTimeout = 5s;
// Length of the listening window where a test has no event count to wait for, or wants to notice
// surplus events.
constexpr auto kQuietPeriod = 200ms;

// One KWin for the binary's cases: it takes seconds to start. Its layouts are German (the
// active one), where y and z swap places and @ is AltGr+q, so that a character typed by its
// US position shows, and Russian.
class KwinInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!HeadlessKwin::installed()) return;
        std::string error;
        kwin_ = HeadlessKwin::start({std::filesystem::read_symlink("/proc/self/exe"), CORVANE_BINARY}, &error, "de,ru")
                    .release();
        if (!kwin_) start_error_ = new std::string(error);
        // Plasma's keyboard service, which says which layout is active, is on KWin's bus.
        else setenv("DBUS_SESSION_BUS_ADDRESS", kwin_->bus().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete kwin_;
        kwin_ = nullptr;
    }

    void SetUp() override {
        if (!HeadlessKwin::installed()) GTEST_SKIP() << "kwin_wayland is not installed (apt-get install kwin-wayland)";
        ASSERT_TRUE(kwin_) << *start_error_;
        std::string error;
        watcher_ = WaylandWatcher::open(kwin_->socket(), &error);
        ASSERT_TRUE(watcher_) << error << "\n" << kwin_->log();
        backend_ = inputsim::wayland::connect_kwin(kwin_->socket(), &error);
        ASSERT_TRUE(backend_) << error << "\n" << kwin_->log();
        inputsim::use_backend(backend_);
        ASSERT_TRUE(watcher_->wait_for_devices(kEventTimeout)) << "the seat never gave the window its devices\n"
                                                               << kwin_->log();
        inputsim::move_pointer_by(-100000, -100000);
        watcher_->collect_for(kQuietPeriod);
    }
    void TearDown() override {
        inputsim::use_backend(nullptr);
    }

    std::vector<std::string> collect_characters(std::size_t n) {
        return corvane::test::collect_characters(*watcher_, n, kEventTimeout);
    }

    static inline HeadlessKwin* kwin_ = nullptr;
    static inline std::string* start_error_ = nullptr;
    std::unique_ptr<WaylandWatcher> watcher_;
    std::shared_ptr<inputsim::Backend> backend_;
};

TEST_F(KwinInputTest, PointerMovesClicksAndScrollsReachTheWindow) {
    inputsim::move_pointer_by(5, 3);
    EXPECT_THAT(watcher_->collect(1, kEventTimeout), ElementsAre("motion 5 3"));
    // Adds to the position left by the first move: 5 + 120 = 125 and 3 + 45 = 48.
    inputsim::move_pointer_by(120, 45);
    EXPECT_THAT(watcher_->collect(1, kEventTimeout), ElementsAre("motion 125 48"));

    for (const Button b : {Button::Left, Button::Middle, Button::Right}) {
        EXPECT_TRUE(inputsim::post_event(ButtonPress{b}));
        EXPECT_TRUE(inputsim::post_event(ButtonRelease{b}));
    }
    EXPECT_THAT(watcher_->collect(6, kEventTimeout),
                ElementsAre("button 272 down", "button 272 up", "button 274 down", "button 274 up",
                            "button 273 down", "button 273 up"));

    inputsim::scroll_lines(0, 2);
    inputsim::scroll_pixels(-7, 0);
    // Two lines arrive as 30 on axis 0, 15 for each, and -7 pixels as 7 on axis 1. Listening for a
    // fixed 400 ms makes an unexpected third event fail the match.
    EXPECT_THAT(watcher_->collect_for(kQuietPeriod * 2), ElementsAre("axis 0 30", "axis 1 7"));
}

TEST_F(KwinInputTest, KeysArriveByPhysicalCodeWithTheModifiersTheyHold) {
    const inputsim::SyntheticEvent posts[] = {
        KeyPress{Key::ControlLeft}, KeyPress{Key::KeyV}, KeyRelease{Key::KeyV}, KeyRelease{Key::ControlLeft},
        KeyPress{Key::KeyA},        KeyRelease{Key::KeyA},
    };
    for (const auto& e : posts) EXPECT_TRUE(inputsim::post_event(e)) << inputsim::to_string(e);
    // Six posts give eight events, because the modifier state is reported when Control goes down
    // and again when it comes up. The A at the end shows that no modifier is left held.
    const std::vector<std::string> expected = {"key 29 down", "mods 4", "key 47 down", "key 47 up",
                                               "key 29 up",   "mods 0", "key 30 down", "key 30 up"};
    EXPECT_THAT(watcher_->collect(expected.size(), kEventTimeout), ElementsAreArray(expected));
}

// Their keysyms come from KWin's own keymap.
TEST_F(KwinInputTest, MediaKeysArriveAsTheirEvdevCodesAndKeysyms) {
    expect_media_keys_arrive(*watcher_, kEventTimeout);
}

using inputsim::CharacterKey;

bool press_and_release(char32_t c) {
    const bool pressed = inputsim::post_event(KeyPress{CharacterKey{c}});
    return inputsim::post_event(KeyRelease{CharacterKey{c}}) && pressed;
}

// The text goes through KWin's own layout, key and level looked up in the keymap its seat
// gives clients; what German has no key for (é, ñ) is refused, for the caller's fallback.
TEST_F(KwinInputTest, TextArrivesExactlyThroughTheGermanLayoutAndWhatItLacksIsRefused) {
    // The layout is German: the US position of Y types z.
    ASSERT_TRUE(inputsim::post_event(KeyPress{Key::KeyY}));
    ASSERT_TRUE(inputsim::post_event(KeyRelease{Key::KeyY}));
    ASSERT_THAT(watcher_->collect_typed(1, kEventTimeout), ElementsAre("z"));

    const std::string typed = type_text_refusing("yz@\"#'é€ñ Hello, World! 1+1=2", U"éñ");
    const auto expected = characters_of(typed);
    EXPECT_THAT(collect_characters(expected.size()), ElementsAreArray(expected));
    EXPECT_THAT(watcher_->collect_typed(1, kQuietPeriod), ::testing::IsEmpty()) << "a refused character typed something";
}

TEST_F(KwinInputTest, ShortcutsAreTheLetterMeant) {
    const auto expected = type_shortcuts("zyacvqws");
    EXPECT_THAT(watcher_->collect_typed(expected.size(), kEventTimeout), ElementsAreArray(expected));
}

// The level's modifiers for the key press alone: a Shift or AltGr the page holds is lifted
// when the character must not have it and pressed again after, exactly.
TEST_F(KwinInputTest, HeldShiftAndAltGrAreLiftedForTheStrokeAndPutBack) {
    const inputsim::SyntheticEvent posts[] = {
        KeyPress{Key::ShiftLeft},      KeyPress{CharacterKey{U'z'}},   // Shift lifted: z is at Y (21)
        KeyRelease{CharacterKey{U'z'}}, KeyPress{CharacterKey{U'Z'}},  // and kept for Z
        KeyRelease{CharacterKey{U'Z'}}, KeyRelease{Key::ShiftLeft},
        KeyPress{Key::AltGr},       KeyPress{CharacterKey{U'q'}},   // AltGr lifted: q, not @
        KeyRelease{CharacterKey{U'q'}}, KeyRelease{Key::AltGr},
        KeyPress{CharacterKey{U'@'}},  KeyRelease{CharacterKey{U'@'}}, // AltGr added
    };
    for (const auto& e : posts) EXPECT_TRUE(inputsim::post_event(e)) << inputsim::to_string(e);
    const std::vector<std::string> expected = {
        "key 42 down", "mods 1", "key 42 up", "mods 0", "key 21 down", "key 42 down", "mods 1", "key 21 up",
        "key 21 down", "key 21 up", "key 42 up", "mods 0",
        "key 100 down", "mods 128", "key 100 up", "mods 0", "key 16 down", "key 100 down", "mods 128", "key 16 up",
        "key 100 up", "mods 0",
        "key 100 down", "mods 128", "key 16 down", "key 100 up", "mods 0", "key 16 up",
    };
    EXPECT_THAT(watcher_->collect(expected.size(), kEventTimeout), ElementsAreArray(expected));
    EXPECT_THAT(watcher_->collect_typed(0, kQuietPeriod),
                ElementsAre("<Shift_L>", "z", "<Shift_L>", "Z", "<ISO_Level3_Shift>", "q", "<ISO_Level3_Shift>",
                            "<ISO_Level3_Shift>", "@"));
}

// With Caps Lock on, each character still arrives as itself: a letter's stroke takes the
// level that gives it under the lock, never capitalised twice.
TEST_F(KwinInputTest, CapsLockNeverCapitalisesACharacterTwice) {
    ASSERT_TRUE(inputsim::post_event(KeyPress{Key::CapsLock}));
    ASSERT_TRUE(inputsim::post_event(KeyRelease{Key::CapsLock}));
    const std::string text = "aAäÄz1!@";
    type_text(text);
    ASSERT_TRUE(inputsim::post_event(KeyPress{Key::CapsLock}));
    ASSERT_TRUE(inputsim::post_event(KeyRelease{Key::CapsLock}));
    type_text("aA");
    auto expected = characters_of(text);
    expected.insert(expected.begin(), "<Caps_Lock>");
    expected.insert(expected.end(), {"<Caps_Lock>", "a", "A"});
    EXPECT_THAT(collect_characters(expected.size()), ElementsAreArray(expected));
}

// A shortcut under Caps Lock is its key alone, as on a keyboard: Ctrl+z, not Ctrl+Shift+z.
TEST_F(KwinInputTest, AShortcutUnderCapsLockGetsNoShift) {
    const inputsim::SyntheticEvent posts[] = {
        KeyPress{Key::CapsLock},     KeyRelease{Key::CapsLock},      KeyPress{Key::ControlLeft},
        KeyPress{CharacterKey{U'z'}}, KeyRelease{CharacterKey{U'z'}}, KeyRelease{Key::ControlLeft},
        KeyPress{Key::CapsLock},     KeyRelease{Key::CapsLock},
    };
    for (const auto& e : posts) EXPECT_TRUE(inputsim::post_event(e)) << inputsim::to_string(e);
    const std::vector<std::string> expected = {
        "key 58 down", "mods 2", "key 58 up",   "mods 0", "key 29 down", "mods 4", "key 21 down",
        "key 21 up",   "key 29 up", "mods 0",      "key 58 down", "mods 2", "key 58 up",   "mods 0",
    };
    EXPECT_THAT(watcher_->collect(expected.size(), kEventTimeout), ElementsAreArray(expected));
}

// Makes KWin's layout number index the active one, as its layout switcher does.
bool switch_layout(std::uint32_t index) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return false;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int done = 0;
    const bool called = sd_bus_call_method(bus, "org.kde.keyboard", "/Layouts", "org.kde.KeyboardLayouts", "setLayout",
                                           &error, &reply, "u", index) >= 0 &&
                        sd_bus_message_read(reply, "b", &done) > 0;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return called && done;
}

// Switches KWin to layout index and waits until the window reads the key at the US position
// of Z as z_reads: then KWin has switched.
void switch_layout_and_wait(WaylandWatcher& watcher, std::uint32_t index, const char* z_reads) {
    ASSERT_TRUE(switch_layout(index));
    ASSERT_TRUE(inputsim::post_event(KeyPress{Key::KeyZ}));
    ASSERT_TRUE(inputsim::post_event(KeyRelease{Key::KeyZ}));
    ASSERT_THAT(watcher.collect_typed(1, kEventTimeout), ElementsAre(z_reads));
}

// KWin tells the active layout only to the focused window; Plasma's keyboard service tells
// the backend, and characters go through that layout: Cyrillic by key on Russian, and the
// punctuation at Russian's own places. Latin letters, which Russian lacks, are refused.
TEST_F(KwinInputTest, CharactersFollowTheActiveLayout) {
    ASSERT_NO_FATAL_FAILURE(switch_layout_and_wait(*watcher_, 1, "я"));

    type_text("жЖ,.1");
    EXPECT_FALSE(press_and_release(U'z'));
    EXPECT_THAT(collect_characters(5), ElementsAre("ж", "Ж", ",", ".", "1"));

    ASSERT_NO_FATAL_FAILURE(switch_layout_and_wait(*watcher_, 0, "y"));
    type_text("z,");
    EXPECT_FALSE(press_and_release(U'ж'));
    EXPECT_THAT(collect_characters(2), ElementsAre("z", ","));
}

// The text the window typed (a failed paste shows as "<no paste>") and the shortcuts it got,
// up to the shortcut last, or until nothing more comes.
struct TypedAndShortcuts {
    std::string typed;
    std::vector<std::string> shortcuts;
};
TypedAndShortcuts collect_until_shortcut(WaylandWatcher& watcher, const std::string& last) {
    TypedAndShortcuts got;
    while (got.shortcuts.empty() || got.shortcuts.back() != last) {
        const auto entries = watcher.collect_typed(1, kEventTimeout);
        if (entries.empty()) break;
        for (const auto& entry : entries) {
            if (entry.starts_with("Ctrl+")) got.shortcuts.push_back(entry);
            else if (!entry.starts_with("<") || entry == "<no paste>") got.typed += entry;
        }
    }
    return got;
}

// What a person meets: the messages today's page sends for the text and the shortcuts,
// through corvane --replay on KWin with a German layout. What German has no key for (é, ñ)
// goes through the clipboard: the paste chord is Ctrl with the key that types v, and the
// window pastes the clipboard there, as an application does (the shortcut Ctrl+v as well).
TEST_F(KwinInputTest, ThePagesTextAndShortcutsArriveThroughTheProgram) {
    inputsim::use_backend(nullptr);  // only the program posts
    backend_.reset();
    watcher_->read_pastes();
    ReplayingProgram program(CORVANE_BINARY, kwin_->socket());
    ASSERT_TRUE(program.wait_for_line_starting("input: KWin fake input on " + kwin_->socket(), kEventTimeout))
        << program.output();
    const auto messages = text_and_shortcut_messages();
    for (const auto& m : messages) ASSERT_TRUE(program.send(m)) << program.output();
    program.close_input();

    // Read while the program runs: the clipboard's owner is the program.
    const auto [typed, shortcuts] = collect_until_shortcut(*watcher_, "Ctrl+s");
    EXPECT_EQ(program.wait_for_exit(10s), 0) << program.output();
    // The last ñ is the shortcut Ctrl+v's paste: ñ was the last text put on the clipboard.
    EXPECT_EQ(typed, "yz@\"#'é€ñ Hello, World! 1+1=2ñ") << program.output();
    EXPECT_THAT(shortcuts, ElementsAre("Ctrl+v", "Ctrl+v", "Ctrl+z", "Ctrl+y", "Ctrl+a", "Ctrl+c", "Ctrl+v", "Ctrl+q",
                                       "Ctrl+w", "Ctrl+s"))
        << program.output();
    EXPECT_TRUE(program.has_line("Pasted 1 characters!")) << program.output();
}

// Latin text while Russian is active: KWin's layout has no key for it and fake input no call
// for a symbol, so it is pasted, each letter in its place among the characters Russian has,
// read by the window as an application pastes (on Ctrl with the key that types v in
// another layout). Ctrl+z stays the key: a shortcut, not text.
TEST_F(KwinInputTest, LatinTextPastedOnRussianAndShortcutsStayKeysThroughTheProgram) {
    ASSERT_NO_FATAL_FAILURE(switch_layout_and_wait(*watcher_, 1, "я"));
    inputsim::use_backend(nullptr);  // only the program posts
    backend_.reset();
    watcher_->read_pastes();

    ReplayingProgram program(CORVANE_BINARY, kwin_->socket());
    ASSERT_TRUE(program.wait_for_line_starting("input: KWin fake input on " + kwin_->socket(), kEventTimeout))
        << program.output();
    const std::string text = "Hello, World! 1+1=2";
    auto messages = page_messages(text);
    for (const char* m : {"keydown,ControlLeft,Control", "keydown,KeyZ,z", "keyup,KeyZ,z", "keyup,ControlLeft,Control"})
        messages.push_back(m);
    for (const auto& m : messages) ASSERT_TRUE(program.send(m)) << program.output();
    program.close_input();

    // Read while the program types: a paste is read when its chord arrives, as it would be.
    const auto [typed, shortcuts] = collect_until_shortcut(*watcher_, "Ctrl+Cyrillic_ya");
    EXPECT_EQ(program.wait_for_exit(10s), 0) << program.output();
    EXPECT_TRUE(switch_layout(0));

    EXPECT_EQ(typed, text) << program.output();
    // Ten letters pasted, each with Ctrl and the key of v (Cyrillic em here), then the undo.
    std::vector<std::string> expected(10, "Ctrl+Cyrillic_em");
    expected.push_back("Ctrl+Cyrillic_ya");
    EXPECT_THAT(shortcuts, ElementsAreArray(expected)) << program.output();
    const auto output = program.output();
    std::size_t pasted = 0;
    for (std::size_t at = output.find("Pasted 1 characters!"); at != std::string::npos;
         at = output.find("Pasted 1 characters!", at + 1))
        ++pasted;
    EXPECT_EQ(pasted, 10u) << output;
}

}  // namespace
}  // namespace corvane::test
