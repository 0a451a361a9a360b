// The wlroots backend on a real headless sway: what inputsim posts is what a full-screen
// window of the test's own receives.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "headless_sway.h"
#include "inputsim/backend.h"
#include "inputsim/simulate.h"
#include "media_keys.h"
#include "typed_text.h"
#include "wayland_watcher.h"
#include "wlroots/virtual_keymap.h"
#include "wlroots/wlroots_backend.h"
#include <xkbcommon/xkbcommon.h>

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

constexpr auto kEventTimeout = 3s;
constexpr auto kQuietPeriod = 150ms;

class WlrootsInputTest : public ::testing::Test {
protected:
    void SetUp() override { start(""); }
    void start(const std::string& sway_config) {
        if (!HeadlessSway::installed()) GTEST_SKIP() << "sway is not installed (apt-get install sway)";
        std::string error;
        sway_ = HeadlessSway::start(&error, sway_config);
        ASSERT_TRUE(sway_) << error;
        watcher_ = WaylandWatcher::open(sway_->socket(), &error);
        ASSERT_TRUE(watcher_) << error << "\n" << sway_->log();
        auto backend = inputsim::wayland::connect_wlroots(sway_->socket(), &error);
        ASSERT_TRUE(backend) << error;
        inputsim::use_backend(backend);
        ASSERT_TRUE(watcher_->wait_for_devices(kEventTimeout)) << "the seat never gave the window its devices";
        // Into the top left corner, a known place; the window then has the pointer.
        inputsim::move_pointer_by(-100000, -100000);
        watcher_->collect_for(kQuietPeriod);
    }
    void TearDown() override {
        inputsim::use_backend(nullptr);
    }

    std::unique_ptr<HeadlessSway> sway_;
    std::unique_ptr<WaylandWatcher> watcher_;
};

TEST_F(WlrootsInputTest, RelativeMovesArriveExactlyAndStopAtTheEdge) {
    struct Case {
        int dx, dy;
        const char* seen;
    };
    const Case cases[] = {
        {5, 3, "motion 5 3"},
        {1, 0, "motion 6 3"},  // no acceleration swallows a small step
        {120, 45, "motion 126 48"},
        {-30, -8, "motion 96 40"},
        {-10000, 0, "motion 0 40"},  // clamped to the output, not wrapped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seen);
        inputsim::move_pointer_by(c.dx, c.dy);
        EXPECT_THAT(watcher_->collect(1, kEventTimeout), ElementsAre(c.seen));
    }
}

// Unpaced posts outrun the compositor; they must wait for it rather than overflow the
// connection (which would end it and lose what follows).
// The window lets go of its pointer meanwhile: its own connection is not under test, and a
// compositor drops a client that reads more slowly than it is sent to.
TEST_F(WlrootsInputTest, ABurstFasterThanTheCompositorLosesNothing) {
    watcher_->release_pointer();
    for (int i = 0; i < 50000; ++i) inputsim::move_pointer_by(i % 2 == 0 ? 1 : -1, 0);
    watcher_->take_pointer();
    EXPECT_TRUE(inputsim::post_event(ButtonPress{Button::Left}));
    EXPECT_TRUE(inputsim::post_event(ButtonRelease{Button::Left}));
    // The compositor may still be working through the tail of the burst.
    auto seen = watcher_->collect(
        [](const std::vector<std::string>& events) { return !events.empty() && events.back() == "button 272 up"; },
        10s);
    std::erase_if(seen, [](const std::string& e) { return e.rfind("motion ", 0) == 0; });
    EXPECT_THAT(seen, ElementsAre("button 272 down", "button 272 up"));
}

TEST_F(WlrootsInputTest, ButtonsArriveAsTheirEvdevCodes) {
    for (const Button b : {Button::Left, Button::Middle, Button::Right}) {
        EXPECT_TRUE(inputsim::post_event(ButtonPress{b}));
        EXPECT_TRUE(inputsim::post_event(ButtonRelease{b}));
    }
    EXPECT_THAT(watcher_->collect(6, kEventTimeout),
                ElementsAre("button 272 down", "button 272 up", "button 274 down", "button 274 up",
                            "button 273 down", "button 273 up"));
    // Buttons the protocol has no place for are refused, and nothing is sent.
    EXPECT_FALSE(inputsim::post_event(ButtonPress{inputsim::UnknownButton{9}}));
    EXPECT_FALSE(inputsim::post_event(inputsim::MouseMove{10, 10}));
    EXPECT_THAT(watcher_->collect_for(kQuietPeriod), ElementsAre());
}

TEST_F(WlrootsInputTest, LinesScrollInWheelStepsAndPixelsSmoothlyWithTheirCarries) {
    // Lines: a wheel step each (15 units); half lines wait for their other half.
    inputsim::scroll_lines(0, 2);
    EXPECT_THAT(watcher_->collect(3, kEventTimeout), ElementsAre("axis-source 0", "axis-discrete 0 2", "axis 0 30"));
    inputsim::scroll_lines(0, -0.5);
    EXPECT_THAT(watcher_->collect_for(kQuietPeriod), ElementsAre());
    inputsim::scroll_lines(0, -0.5);
    EXPECT_THAT(watcher_->collect(3, kEventTimeout), ElementsAre("axis-source 0", "axis-discrete 0 -1", "axis 0 -15"));
    // Horizontal: positive dx scrolls left, as on every other platform.
    inputsim::scroll_lines(1, 0);
    EXPECT_THAT(watcher_->collect(3, kEventTimeout), ElementsAre("axis-source 0", "axis-discrete 1 -1", "axis 1 -15"));

    // Pixels: continuous amounts, fractions carried.
    inputsim::scroll_pixels(-7, 30.5);
    EXPECT_THAT(watcher_->collect(4, kEventTimeout),
                ElementsAre("axis-source 2", "axis 1 7", "axis-source 2", "axis 0 30"));
    inputsim::scroll_pixels(0, 0.5);
    EXPECT_THAT(watcher_->collect(2, kEventTimeout), ElementsAre("axis-source 2", "axis 0 1"));

    // A pixel wheel event at once: positive delta_y is up.
    EXPECT_TRUE(inputsim::post_event(inputsim::Wheel{0, 40}));
    EXPECT_THAT(watcher_->collect(2, kEventTimeout), ElementsAre("axis-source 2", "axis 0 -40"));
    EXPECT_FALSE(inputsim::post_event(inputsim::Wheel{0, std::int64_t{1} << 40}));
}

TEST_F(WlrootsInputTest, KeysArriveByPhysicalCodeWithTheModifiersTheyHold) {
    // The paste chord as the remote input posts it, then a shifted letter.
    const inputsim::SyntheticEvent posts[] = {
        KeyPress{Key::ControlLeft}, KeyPress{Key::KeyV},     KeyRelease{Key::KeyV}, KeyRelease{Key::ControlLeft},
        KeyPress{Key::ShiftRight},  KeyPress{Key::Num1},     KeyRelease{Key::Num1}, KeyRelease{Key::ShiftRight},
        KeyPress{Key::KpReturn},    KeyRelease{Key::KpReturn},
    };
    for (const auto& e : posts) EXPECT_TRUE(inputsim::post_event(e)) << inputsim::to_string(e);
    const std::vector<std::string> expected = {
        "key 29 down", "mods 4", "key 47 down", "key 47 up", "key 29 up", "mods 0",
        "key 54 down", "mods 1", "key 2 down",  "key 2 up",  "key 54 up", "mods 0",
        "key 96 down", "key 96 up",
    };
    EXPECT_THAT(watcher_->collect(expected.size(), kEventTimeout), ElementsAreArray(expected));
}

// The keymap of our virtual keyboard has the media and brightness keys, with their keysyms.
TEST_F(WlrootsInputTest, MediaKeysArriveAsTheirEvdevCodesAndKeysyms) {
    expect_media_keys_arrive(*watcher_, kEventTimeout);
}

// Characters go through our own US keymap, with Shift set or cleared for the stroke alone.
TEST_F(WlrootsInputTest, CharactersArriveAsTheirKeyWithTheShiftTheyNeed) {
    using inputsim::CharacterKey;
    // A layout in our own environment changes nothing: the keymap is ours (on fr, z is at 17).
    setenv("XKB_DEFAULT_LAYOUT", "fr", 1);
    std::string error;
    auto backend = inputsim::wayland::connect_wlroots(sway_->socket(), &error);
    unsetenv("XKB_DEFAULT_LAYOUT");
    ASSERT_TRUE(backend) << error;
    inputsim::use_backend(backend);
    watcher_->collect_for(kQuietPeriod);
    const inputsim::SyntheticEvent posts[] = {
        KeyPress{CharacterKey{U'@'}},  KeyRelease{CharacterKey{U'@'}},   // Shift added: 2 is key 3
        KeyPress{Key::ShiftLeft},      KeyPress{CharacterKey{U'z'}},     // Shift held, lifted for z
        KeyRelease{CharacterKey{U'z'}}, KeyRelease{Key::ShiftLeft},
        KeyPress{Key::ControlLeft},    KeyPress{CharacterKey{U'z'}},     // Ctrl kept: undo
        KeyRelease{CharacterKey{U'z'}}, KeyRelease{Key::ControlLeft},
    };
    for (const auto& e : posts) EXPECT_TRUE(inputsim::post_event(e)) << inputsim::to_string(e);
    const std::vector<std::string> expected = {
        "mods 1", "key 3 down", "mods 0", "key 3 up",
        "key 42 down", "mods 1", "mods 0", "key 44 down", "mods 1", "key 44 up", "key 42 up", "mods 0",
        "key 29 down", "mods 4", "key 44 down", "key 44 up", "key 29 up", "mods 0",
    };
    EXPECT_THAT(watcher_->collect(expected.size(), kEventTimeout), ElementsAreArray(expected));
}

// With Caps Lock on, a character arrives as the page sent it: the lock is let go for its
// key press alone, so neither a letter (Shift+Lock gives a lower case) nor a character on a
// spare key (é) is capitalised twice; keys by code still see the lock.
TEST_F(WlrootsInputTest, CapsLockNeverCapitalisesACharacterTwice) {
    ASSERT_TRUE(inputsim::post_event(KeyPress{Key::CapsLock}));
    ASSERT_TRUE(inputsim::post_event(KeyRelease{Key::CapsLock}));
    const std::string text = "aAé€ñz1@";
    type_text(text);
    ASSERT_TRUE(inputsim::post_event(KeyPress{Key::KeyB}));
    ASSERT_TRUE(inputsim::post_event(KeyRelease{Key::KeyB}));
    ASSERT_TRUE(inputsim::post_event(KeyPress{Key::CapsLock}));
    ASSERT_TRUE(inputsim::post_event(KeyRelease{Key::CapsLock}));
    type_text("aA");
    auto expected = characters_of(text);
    expected.insert(expected.begin(), "<Caps_Lock>");
    expected.insert(expected.end(), {"B", "<Caps_Lock>", "a", "A"});
    EXPECT_THAT(watcher_->collect_typed(expected.size(), kEventTimeout), ElementsAreArray(expected));
}

// What an application on the desktop reads, whatever layout the compositor's own keyboards
// have: the keymap of our virtual keyboard is ours, and characters its layout lacks are
// added to it as they come.
class WlrootsTypingTest : public WlrootsInputTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        start(GetParam());
        if (IsSkipped() || HasFatalFailure() || *GetParam() == 0) return;
        // The compositor runs with that layout: a keymap it imposed on our keyboard would
        // show as y and z swapped.
        const auto config = command_output("swaymsg -s " + sway_->ipc_socket() + " -t get_config");
        const std::string line(GetParam(), std::strlen(GetParam()) - 1);  // JSON escapes the newline
        ASSERT_TRUE(config && config->find(line) != std::string::npos) << (config ? *config : "no answer");
    }
};

TEST_P(WlrootsTypingTest, TextArrivesExactlyWithCharactersOutsideTheLayoutAddedToOurKeymap) {
    const std::string text = "yz@\"#'é€ñ Hello, World! 1+1=2";
    type_text(text);
    const auto expected = characters_of(text);
    EXPECT_THAT(watcher_->collect_typed(expected.size(), kEventTimeout), ElementsAreArray(expected));
    // Typed again, the bound characters reuse their keys: nothing new to hand over.
    type_text("ñé€ab");
    EXPECT_THAT(watcher_->collect_typed(5, kEventTimeout), ElementsAre("ñ", "é", "€", "a", "b"));
}

TEST_P(WlrootsTypingTest, ShortcutsAreTheLetterMeant) {
    const auto expected = type_shortcuts("zyacvqws");
    EXPECT_THAT(watcher_->collect_typed(expected.size(), kEventTimeout), ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(SwayLayouts, WlrootsTypingTest, ::testing::Values("", "input * xkb_layout de\n"),
                         [](const auto& info) { return std::string(info.param[0] ? "German" : "Default"); });

// More characters outside the layout than there are spare keys: the least recently used
// binding is reused, and a character still held keeps its key until it is released.
TEST_F(WlrootsInputTest, ManyCharactersOutsideTheLayoutReuseTheOldestSpareButNeverAHeldOne) {
    using inputsim::CharacterKey;
    std::string many;  // Cyrillic from А on, more than the spares, twice over
    for (char32_t c = U'А'; c < U'А' + 80; ++c)
        if (c != U'ж') many += utf8_of(c);
    ASSERT_TRUE(inputsim::post_event(KeyPress{CharacterKey{U'ж'}}));  // held throughout
    type_text(many + many);
    ASSERT_TRUE(inputsim::post_event(KeyRelease{CharacterKey{U'ж'}}));
    type_text("жé😀");
    const auto expected = characters_of("ж" + many + many + "жé😀");
    EXPECT_THAT(watcher_->collect_typed(expected.size(), kEventTimeout), ElementsAreArray(expected));
}

// The keymap as a client compiles it from our text: each bound spare types its character.
struct CompiledKeymap {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    xkb_keymap* keymap = nullptr;
    explicit CompiledKeymap(const std::string& text) {
        keymap = xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    ~CompiledKeymap() {
        if (keymap) xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }
    char32_t character_at(std::uint32_t xkb_keycode) const {
        const xkb_keysym_t* syms = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap, xkb_keycode, 0, 0, &syms) != 1) return 0;
        return xkb_keysym_to_utf32(syms[0]);
    }
};

// Exact control over the bindings, without a compositor: the spares are bounded, a held
// one is never rebound, the oldest free one is, and the text always compiles.
TEST(VirtualKeymapTest, SparesAreBoundedReusedOldestFirstAndNeverTakenWhileHeld) {
    auto keymap = inputsim::wayland::VirtualKeymap::make();
    ASSERT_TRUE(keymap);
    const std::size_t spares = keymap->spare_count();
    ASSERT_GE(spares, 32u) << "the remote input may hold 32 keys at once";
    const std::size_t layout_size = keymap->text().size();

    const auto a = keymap->press_character(U'a');  // the layout's own key: nothing changes
    ASSERT_TRUE(a);
    EXPECT_FALSE(keymap->take_changed());
    const auto held = keymap->press_character(U'ж');
    ASSERT_TRUE(held);
    EXPECT_TRUE(keymap->take_changed());
    EXPECT_FALSE(held->shift);

    std::map<std::uint32_t, char32_t> last_bound;  // key -> the character it was given last
    std::vector<std::uint32_t> order;              // keys in the order they were first taken
    for (char32_t c = 0x4E00; c < 0x4E00 + 3 * spares; ++c) {  // CJK ideographs, three spares' worth
        const auto stroke = keymap->press_character(c);
        ASSERT_TRUE(stroke) << static_cast<std::uint32_t>(c);
        ASSERT_NE(stroke->xkb_keycode, held->xkb_keycode) << "a held key was rebound";
        ASSERT_TRUE(keymap->take_changed());
        keymap->release_character(stroke->xkb_keycode);
        if (!last_bound.count(stroke->xkb_keycode)) order.push_back(stroke->xkb_keycode);
        else if (c >= 0x4E00 + spares) {
            // Past the first round the key given is the one given longest ago.
            const std::size_t nth = (c - 0x4E00) % (spares - 1);
            EXPECT_EQ(stroke->xkb_keycode, order[nth]) << static_cast<std::uint32_t>(c);
        }
        last_bound[stroke->xkb_keycode] = c;
    }
    EXPECT_EQ(order.size(), spares - 1);
    EXPECT_LT(keymap->text().size(), layout_size + spares * 100) << "one short line per spare";

    const CompiledKeymap compiled(keymap->text());
    ASSERT_NE(compiled.keymap, nullptr) << "the text does not compile";
    EXPECT_EQ(compiled.character_at(held->xkb_keycode), U'ж');
    for (const auto& [key, c] : last_bound) EXPECT_EQ(compiled.character_at(key), c);
    EXPECT_EQ(compiled.character_at(a->xkb_keycode), U'a');

    // A character bound already takes its key again without a new keymap.
    const auto again = keymap->press_character(last_bound.rbegin()->second);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->xkb_keycode, last_bound.rbegin()->first);
    EXPECT_FALSE(keymap->take_changed());
}

TEST_F(WlrootsInputTest, CodePointsWithoutAKeysymAreRefused) {
    EXPECT_FALSE(inputsim::post_event(KeyPress{inputsim::CharacterKey{0xD800}}));  // a lone surrogate
    EXPECT_FALSE(inputsim::post_event(KeyPress{inputsim::CharacterKey{0x110000}}));
    EXPECT_FALSE(inputsim::post_event(KeyPress{inputsim::CharacterKey{0x9B}}));  // a C1 control

    EXPECT_THAT(watcher_->collect_for(kQuietPeriod), ElementsAre());
}

TEST_F(WlrootsInputTest, KeysOutsideTheKeymapAreRefused) {
    EXPECT_FALSE(inputsim::post_event(KeyPress{inputsim::UnknownKey{3}}));
    EXPECT_FALSE(inputsim::post_event(KeyPress{inputsim::UnknownKey{0xFFFFFFFF}}));
    EXPECT_THAT(watcher_->collect_for(kQuietPeriod), ElementsAre());
}

// A compositor that goes away ends nothing but the posts: they fail at once, and a missing
// compositor is not looked for on every one of them.
TEST_F(WlrootsInputTest, ALostCompositorMakesPostsFailQuietlyAndPromptly) {
    EXPECT_TRUE(inputsim::post_event(KeyPress{Key::KeyA}));
    watcher_.reset();
    sway_.reset();
    const auto start = std::chrono::steady_clock::now();
    bool any_posted = false;
    for (int i = 0; i < 100; ++i) {
        any_posted |= inputsim::post_event(KeyRelease{Key::KeyA});
        inputsim::move_pointer_by(1, 1);
        inputsim::scroll_lines(0, 1);
    }
    EXPECT_FALSE(any_posted);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// A compositor that comes back on the same socket is found again by the next posts, and
// the new virtual devices start with nothing held. The backend follows a link of the test's
// own, which is pointed at the second compositor's socket.
TEST_F(WlrootsInputTest, ACompositorThatComesBackIsFoundAgain) {
    const std::filesystem::path link =
        std::filesystem::temp_directory_path() / ("corvane-wlroots-" + std::to_string(getpid()));
    std::filesystem::remove(link);
    std::filesystem::create_symlink(sway_->socket(), link);
    std::string error;
    auto backend = inputsim::wayland::connect_wlroots(link.string(), &error);
    ASSERT_TRUE(backend) << error;
    inputsim::use_backend(backend);
    EXPECT_TRUE(inputsim::post_event(KeyPress{Key::ShiftLeft}));  // held when the compositor goes

    watcher_.reset();
    sway_.reset();
    EXPECT_FALSE(inputsim::post_event(ButtonRelease{Button::Left}));
    sway_ = HeadlessSway::start(&error);
    ASSERT_TRUE(sway_) << error;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(sway_->socket(), link);

    // Looked for again at most once a second: within a few, posts go out again.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    bool back = false;
    while (!back && std::chrono::steady_clock::now() < deadline) {
        back = inputsim::post_event(ButtonRelease{Button::Left});
        if (!back) std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(back) << sway_->log();
    watcher_ = WaylandWatcher::open(sway_->socket(), &error);
    ASSERT_TRUE(watcher_) << error;
    ASSERT_TRUE(watcher_->wait_for_devices(kEventTimeout));
    inputsim::move_pointer_by(-100000, -100000);
    watcher_->collect_for(kQuietPeriod);
    // A shifted letter on the new keyboard: Shift takes effect, as on a keyboard that holds
    // nothing, instead of being taken for still held from the lost one.
    for (const inputsim::SyntheticEvent& e : std::initializer_list<inputsim::SyntheticEvent>{
             KeyPress{Key::ShiftLeft}, KeyPress{Key::KeyA}, KeyRelease{Key::KeyA}, KeyRelease{Key::ShiftLeft}})
        EXPECT_TRUE(inputsim::post_event(e)) << inputsim::to_string(e);
    EXPECT_THAT(watcher_->collect(6, kEventTimeout),
                ElementsAre("key 42 down", "mods 1", "key 30 down", "key 30 up", "key 42 up", "mods 0"));
    inputsim::use_backend(nullptr);
    std::filesystem::remove(link);
}

}  // namespace
}  // namespace corvane::test
