#include <gmock/gmock.h>

#include <cctype>

#include "clipboard/clipboard.h"
#include "remote_input/dispatcher.h"
#include "remote_input/input_handlers.h"
#include "remote_input_fixture.h"

namespace corvane::remote_input {
namespace {

using inputsim::Button;
using inputsim::CharacterKey;
using inputsim::Key;
using inputsim::ScrollAxis;
using inputsim::ScrollUnit;
using inputsim::recording::Recorded;
using inputsim::recording::ScrollPost;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class InputHandlersTest : public RemoteInputTest {};

// Wraps a key or button event in the type that the recording returns, so that expected and actual
// posts compare directly.
Recorded event(inputsim::SyntheticEvent e) { return Recorded(e); }

TEST_F(InputHandlersTest, ButtonsAndKeysLogPostOrReport) {
    const struct {
        const char* text;
        std::vector<std::string> lines;
        std::vector<Recorded> posts;
    } cases[] = {
        {"mousedown,0", {"mouse_down,0"}, {event(inputsim::ButtonPress{Button::Left})}},
        {"mousedown,3", {"mouse_down,3", "Unknown mouse button"}, {}},
        {"mousedown,-1", {"mouse_down,-1", "Unknown mouse button"}, {}},
        {"mousedown,1", {"mouse_down,1"}, {event(inputsim::ButtonPress{Button::Middle})}},
        {"mouseup,2", {"mouse_up,2"}, {event(inputsim::ButtonRelease{Button::Right})}},
        // A key value of one character is typed as that character; it never reaches the
        // log, only the key's code.
        {"keydown,KeyA,a", {"key_down,KeyA"}, {event(inputsim::KeyPress{CharacterKey{U'a'}})}},
        {"keydown,Unidentified,\xe2\x82\xac", {"key_down,Unidentified"}, {event(inputsim::KeyPress{CharacterKey{U'€'}})}},
        {"keydown,KeyQ,\xf0\x9f\x98\x80", {"key_down,KeyQ"}, {event(inputsim::KeyPress{CharacterKey{U'😀'}})}},
        {"keydown,KeyM,Comma", {"key_down,KeyM"}, {event(inputsim::KeyPress{CharacterKey{U','}})}},
        {"keydown,Space, ", {"key_down,Space"}, {event(inputsim::KeyPress{CharacterKey{U' '}})}},
        {"keydown,F13,F13", {"key_down,F13", "Unknown code: F13"}, {}},
        {"keydown,keya,Keya", {"key_down,keya", "Unknown code: keya"}, {}},
        // The character is typed whatever the code says.
        {"keydown,keyb,b", {"key_down,keyb"}, {event(inputsim::KeyPress{CharacterKey{U'b'}})}},
        {"keydown,Home,Home", {"key_down,Home"}, {event(inputsim::KeyPress{Key::Home})}},
        {"keyup,OSLeft,Meta", {"key_up,OSLeft"}, {event(inputsim::KeyRelease{Key::MetaLeft})}},
        // Named keys and values that are not one character go by their code, as before.
        {"keydown,Comma,,", {"key_down,Comma"}, {event(inputsim::KeyPress{Key::Comma})}},
        {"keydown,Digit1,secret", {"key_down,Digit1"}, {event(inputsim::KeyPress{Key::Num1})}},
        {"keydown,Enter,Enter", {"key_down,Enter"}, {event(inputsim::KeyPress{Key::Return})}},
        {"keydown,Unidentified,Dead", {"key_down,Unidentified", "Unknown code: Unidentified"}, {}},
    };
    for (const auto& c : cases) {
        dispatch_message(c.text);
        EXPECT_EQ(take_lines(), c.lines) << c.text;
        EXPECT_EQ(take_posts(), c.posts) << c.text;
    }
}

// The platform refuses what it cannot post (a key its table lacks, a button it has not):
// the failure is logged in the event's text form and nothing is held.
TEST_F(InputHandlersTest, WhatThePlatformRefusesIsLoggedAndNotHeld) {
    inputsim::recording::refuse([](const inputsim::SyntheticEvent& e) {
        return e == inputsim::SyntheticEvent(inputsim::ButtonPress{Button::Middle}) ||
               e == inputsim::SyntheticEvent(inputsim::KeyPress{Key::Home});
    });
    dispatch_message("mousedown,1");
    dispatch_message("keydown,Home,Home");
    EXPECT_THAT(take_lines(), ElementsAre("mouse_down,1", "We could not send ButtonPress(Middle)", "key_down,Home",
                                          "We could not send KeyPress(Home)"));
    EXPECT_THAT(take_posts(), IsEmpty());
    EXPECT_THAT(phone_.held.held_names(), IsEmpty());
}

TEST_F(InputHandlersTest, CodeTableMapsW3cCodesToKeys) {
    const struct {
        const char* code;
        inputsim::KeyboardKey key;
    } cases[] = {
        {"AltLeft", Key::Alt},       {"AltRight", Key::AltGr},         {"OSRight", Key::MetaRight},
        {"Fn", Key::Function},       {"Enter", Key::Return},           {"ArrowLeft", Key::LeftArrow},
        {"F12", Key::F12},           {"Digit0", Key::Num0},            {"Backquote", Key::BackQuote},
        {"BracketLeft", Key::LeftBracket}, {"Semicolon", Key::SemiColon}, {"Backslash", Key::BackSlash},
        {"Period", Key::Dot},        {"IntlBackslash", Key::IntlBackslash}, {"Numpad7", Key::Kp7},
        {"NumpadEnter", Key::KpReturn}, {"NumpadDecimal", Key::KpDelete}, {"NumpadSubtract", Key::KpMinus},
        {"AudioVolumeUp", Key::VolumeUp}, {"VolumeMute", Key::VolumeMute}, {"MediaPlayPause", Key::MediaPlayPause},
        {"MediaTrackNext", Key::MediaNextTrack}, {"MediaTrackPrevious", Key::MediaPreviousTrack},
        {"BrightnessDown", Key::BrightnessDown},
    };
    for (const auto& c : cases) EXPECT_EQ(key_for_code(c.code), c.key) << c.code;
    for (const char* code : {"F13", "Digit", "", "NumpadEqual", "ENTER", "Enter "})
        EXPECT_EQ(key_for_code(code), std::nullopt) << code;
}

// What the backend is given: one post per axis, horizontal first, as wheel values.
Recorded horizontal(std::int64_t wheel, ScrollUnit unit) { return ScrollPost{ScrollAxis::Horizontal, wheel, unit}; }
Recorded vertical(std::int64_t wheel, ScrollUnit unit) { return ScrollPost{ScrollAxis::Vertical, wheel, unit}; }

TEST_F(InputHandlersTest, WheelScalesAndCarriesPerUnit) {
    // Not reversed: the vertical wheel value (positive = up) has the sign of dy.
    dispatch_message("wheel,0,0,3.4");
    EXPECT_THAT(take_posts(), ElementsAre(vertical(3, ScrollUnit::Pixel)));
    dispatch_message("wheel,0,0,0.7");  // -0.4 carried, -1.1 in all
    EXPECT_THAT(take_posts(), ElementsAre(vertical(1, ScrollUnit::Pixel)));

    dispatch_message("wheel,1,2.5,0");
    EXPECT_THAT(take_posts(), ElementsAre(horizontal(2, ScrollUnit::Line)));
    dispatch_message("wheel,2,0.5,0");  // lines keep their own 0.5
    EXPECT_THAT(take_posts(), ElementsAre(horizontal(1, ScrollUnit::Line)));
    dispatch_message("wheel,-1,0,1");
    EXPECT_THAT(take_posts(), ElementsAre(vertical(1, ScrollUnit::Line)));

    dispatch_message(R"(browsersettings,{"mouseSpeed":1,"mouseAcceleration":true,"scrollSpeed":2,"scrollReversed":true})");
    dispatch_message("wheel,1,-1,1");
    EXPECT_THAT(take_posts(), ElementsAre(horizontal(-2, ScrollUnit::Line), vertical(-2, ScrollUnit::Line)));
    dispatch_message("wheel,1,1e300,1e300");  // saturates, and the carry stays usable
    dispatch_message("wheel,1,1,0");
    const auto posts = take_posts();
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[2], horizontal(2, ScrollUnit::Line));
}

TEST_F(InputHandlersTest, PasteSetsTheClipboardAndReleasesEveryKeyOfTheChord) {
    dispatch_message("paste,a,b");
    EXPECT_EQ(clipboard::get_text(), "a");
    EXPECT_THAT(take_lines(), ElementsAre("Pasted 1 characters!"));
    const auto posts = take_posts();
    // Control and whichever key types "v" on the desktop's layout.
    EXPECT_THAT(posts, ElementsAre(event(inputsim::KeyPress{Key::ControlLeft}),
                                   event(inputsim::KeyPress{CharacterKey{U'v'}}),
                                   event(inputsim::KeyRelease{CharacterKey{U'v'}}),
                                   event(inputsim::KeyRelease{Key::ControlLeft})));

    dispatch_message("paste,");
    EXPECT_EQ(clipboard::get_text(), "");
    EXPECT_THAT(take_lines(), ElementsAre("Pasted 0 characters!"));

    // A pasted text is often a password: only its length, in characters, is logged.
    dispatch_message("paste,hunter2\xc3\xa9");
    EXPECT_EQ(clipboard::get_text(), "hunter2\xc3\xa9");
    EXPECT_THAT(take_lines(), ElementsAre("Pasted 8 characters!"));
}

bool is_character_press(const inputsim::SyntheticEvent& e) {
    const auto* press = std::get_if<inputsim::KeyPress>(&e);
    return press && std::holds_alternative<CharacterKey>(press->key);
}

TEST_F(InputHandlersTest, PasteChordFallsBackToTheVPositionAndIsReportedOnlyWhenPosted) {
    // A backend that cannot type characters: the US position of V, as before.
    inputsim::recording::refuse(is_character_press);
    dispatch_message("paste,abc");
    EXPECT_THAT(take_lines(), ElementsAre("Pasted 3 characters!"));
    EXPECT_THAT(take_posts(), ElementsAre(event(inputsim::KeyPress{Key::ControlLeft}), event(inputsim::KeyPress{Key::KeyV}),
                                          event(inputsim::KeyRelease{Key::KeyV}),
                                          event(inputsim::KeyRelease{Key::ControlLeft})));

    // No chord at all: the text waits on the clipboard and nothing claims it was pasted.
    inputsim::recording::refuse([](const inputsim::SyntheticEvent& e) {
        return std::holds_alternative<inputsim::KeyPress>(e);
    });
    dispatch_message("paste,abc");
    EXPECT_EQ(clipboard::get_text(), "abc");
    EXPECT_THAT(take_lines(), ElementsAre("We could not send KeyPress(ControlLeft)",
                                          "Could not type the paste shortcut, the text is on the clipboard"));
    EXPECT_THAT(take_posts(), IsEmpty());
}

TEST_F(InputHandlersTest, EachReleaseLetsGoOfWhatItsPressPressed) {
    const struct {
        std::vector<const char*> messages;
        std::vector<Recorded> posts;
    } cases[] = {
        // Shift came in between: the release's value differs, the same key is let go.
        {{"keydown,KeyA,a", "keyup,KeyA,A"},
         {event(inputsim::KeyPress{CharacterKey{U'a'}}), event(inputsim::KeyRelease{CharacterKey{U'a'}})}},
        // A repeat presses again; one that would type something else lets the first go.
        {{"keydown,KeyA,a", "keydown,KeyA,a", "keydown,KeyA,A", "keyup,KeyA,A"},
         {event(inputsim::KeyPress{CharacterKey{U'a'}}), event(inputsim::KeyPress{CharacterKey{U'a'}}),
          event(inputsim::KeyRelease{CharacterKey{U'a'}}), event(inputsim::KeyPress{CharacterKey{U'A'}}),
          event(inputsim::KeyRelease{CharacterKey{U'A'}})}},
        // Characters without a US key share a code: each is its own press.
        {{"keydown,Unidentified,\xc3\xa9", "keydown,Unidentified,\xc3\xb1", "keyup,Unidentified,\xc3\xa9",
          "keyup,Unidentified,\xc3\xb1"},
         {event(inputsim::KeyPress{CharacterKey{U'é'}}), event(inputsim::KeyPress{CharacterKey{U'ñ'}}),
          event(inputsim::KeyRelease{CharacterKey{U'é'}}), event(inputsim::KeyRelease{CharacterKey{U'ñ'}})}},
        // An older page's release of something never pressed here: by code, as before.
        {{"keyup,KeyB,b", "keyup,Unidentified,\xc3\xa9"}, {event(inputsim::KeyRelease{Key::KeyB})}},
    };
    for (const auto& c : cases) {
        for (const char* m : c.messages) dispatch_message(m);
        EXPECT_EQ(take_posts(), c.posts) << c.messages.front();
        EXPECT_THAT(phone_.held.held_names(), IsEmpty()) << c.messages.front();
        take_lines();
    }
}

TEST_F(InputHandlersTest, ABackendWithoutCharactersPressesTheCodeOrPastesTheCharacter) {
    inputsim::recording::refuse(is_character_press);
    dispatch_message("keydown,Unidentified,\xc3\xb1");
    dispatch_message("keyup,Unidentified,\xc3\xb1");
    EXPECT_EQ(clipboard::get_text(), "\xc3\xb1");
    EXPECT_THAT(take_lines(), ElementsAre("key_down,Unidentified", "Pasted 1 characters!", "key_up,Unidentified"));
    take_posts();

    // A character the backend cannot type under Ctrl: the shortcut goes by its code.
    for (const char* m : {"keydown,ControlLeft,Control", "keydown,KeyZ,z", "keyup,KeyZ,z", "keyup,ControlLeft,Control"})
        dispatch_message(m);
    EXPECT_THAT(take_posts(), ElementsAre(event(inputsim::KeyPress{Key::ControlLeft}), event(inputsim::KeyPress{Key::KeyZ}),
                                          event(inputsim::KeyRelease{Key::KeyZ}),
                                          event(inputsim::KeyRelease{Key::ControlLeft})));
}

// A Cyrillic layout on a backend that refuses what the layout lacks: Latin letters are
// pasted as text, in their place among the keys around them, and stay keys in shortcuts.
TEST_F(InputHandlersTest, WhatTheLayoutLacksIsPastedUnlessItIsAShortcut) {
    inputsim::recording::refuse([](const inputsim::SyntheticEvent& e) {
        const auto* press = std::get_if<inputsim::KeyPress>(&e);
        const auto* c = press ? std::get_if<CharacterKey>(&press->key) : nullptr;
        return c && c->character < 0x80 && std::isalpha(static_cast<int>(c->character));
    });
    const auto press = [](inputsim::KeyboardKey k) { return event(inputsim::KeyPress{k}); };
    const auto release = [](inputsim::KeyboardKey k) { return event(inputsim::KeyRelease{k}); };
    // Ctrl with the US position of V: the layout has no key for v either.
    const std::vector<Recorded> chord = {press(Key::ControlLeft), press(Key::KeyV), release(Key::KeyV),
                                         release(Key::ControlLeft)};
    const auto with_chord = [&](std::vector<Recorded> before, std::vector<Recorded> after) {
        before.insert(before.end(), chord.begin(), chord.end());
        before.insert(before.end(), after.begin(), after.end());
        return before;
    };
    const struct {
        std::vector<const char*> messages;
        std::string clipboard;  // "" when nothing may be pasted
        std::vector<Recorded> posts;
    } cases[] = {
        // Plain text: pasted, and its release lets go of nothing.
        {{"keydown,KeyZ,z", "keyup,KeyZ,z"}, "z", chord},
        // Shift chose the capital; it is let go around the chord (Ctrl+v, not Ctrl+Shift+v).
        {{"keydown,ShiftLeft,Shift", "keydown,KeyZ,Z", "keyup,KeyZ,Z", "keyup,ShiftLeft,Shift"},
         "Z",
         with_chord({press(Key::ShiftLeft), release(Key::ShiftLeft)}, {press(Key::ShiftLeft), release(Key::ShiftLeft)})},
        // Shortcuts: the key by its code, with the modifier held.
        {{"keydown,ControlLeft,Control", "keydown,KeyZ,z", "keyup,KeyZ,z", "keyup,ControlLeft,Control"},
         "",
         {press(Key::ControlLeft), press(Key::KeyZ), release(Key::KeyZ), release(Key::ControlLeft)}},
        {{"keydown,ControlRight,Control", "keydown,ShiftLeft,Shift", "keydown,KeyZ,Z", "keyup,KeyZ,Z",
          "keyup,ShiftLeft,Shift", "keyup,ControlRight,Control"},
         "",
         {press(Key::ControlRight), press(Key::ShiftLeft), press(Key::KeyZ), release(Key::KeyZ), release(Key::ShiftLeft),
          release(Key::ControlRight)}},
        {{"keydown,AltLeft,Alt", "keydown,KeyF,f", "keyup,KeyF,f", "keyup,AltLeft,Alt"},
         "",
         {press(Key::Alt), press(Key::KeyF), release(Key::KeyF), release(Key::Alt)}},
        {{"keydown,MetaLeft,Meta", "keydown,KeyE,e", "keyup,KeyE,e", "keyup,MetaLeft,Meta"},
         "",
         {press(Key::MetaLeft), press(Key::KeyE), release(Key::KeyE), release(Key::MetaLeft)}},
        // Among characters the layout has, in the order typed.
        {{"keydown,Semicolon,\xd0\xb6", "keyup,Semicolon,\xd0\xb6", "keydown,KeyZ,z", "keyup,KeyZ,z",
          "keydown,KeyX,\xd1\x87", "keyup,KeyX,\xd1\x87"},
         "z",
         with_chord({press(CharacterKey{U'ж'}), release(CharacterKey{U'ж'})},
                    {press(CharacterKey{U'ч'}), release(CharacterKey{U'ч'})})},
        // A repeat pastes again; the one release still lets go of nothing.
        {{"keydown,KeyZ,z", "keydown,KeyZ,z", "keyup,KeyZ,z"}, "z", with_chord(chord, {})},
    };
    for (const auto& c : cases) {
        clipboard::set_text("");
        for (const char* m : c.messages) dispatch_message(m);
        EXPECT_EQ(take_posts(), c.posts) << c.messages[1];
        EXPECT_EQ(clipboard::get_text(), c.clipboard) << c.messages[1];
        EXPECT_THAT(phone_.held.held_names(), IsEmpty()) << c.messages[1];
        take_lines();
    }

    // A key held on a layout that had it, pressed again after a switch to one that lacks it:
    // the first press is let go before the paste.
    inputsim::recording::refuse(nullptr);
    dispatch_message("keydown,KeyZ,z");
    inputsim::recording::refuse(is_character_press);
    dispatch_message("keydown,KeyZ,z");
    dispatch_message("keyup,KeyZ,z");
    const auto posts = take_posts();
    ASSERT_GE(posts.size(), 2u);
    EXPECT_EQ(posts[0], press(CharacterKey{U'z'}));
    EXPECT_EQ(posts[1], release(CharacterKey{U'z'}));
    EXPECT_EQ(std::vector<Recorded>(posts.begin() + 2, posts.end()), chord);
    EXPECT_THAT(phone_.held.held_names(), IsEmpty());
}

TEST_F(InputHandlersTest, APageCannotHoldMoreKeysThanAPerson) {
    for (char32_t c = 0x100; c < 0x100 + KeyPresses::kMaxHeld; ++c)
        dispatch_message("keydown,Unidentified," + utf8_of(c));
    take_posts();
    take_lines();
    dispatch_message("keydown,Unidentified,\xc3\xa9");
    EXPECT_THAT(take_lines(), ElementsAre("key_down,Unidentified", "Too many keys held, Unidentified not pressed"));
    // What was posted for it is released at once, so nothing is left held.
    EXPECT_THAT(take_posts(), ElementsAre(event(inputsim::KeyPress{CharacterKey{U'é'}}),
                                          event(inputsim::KeyRelease{CharacterKey{U'é'}})));
    EXPECT_EQ(phone_.held.held_names().size(), KeyPresses::kMaxHeld);
}

TEST(TypedCharacter, OneprintableCodePointOrTheCommaWord) {
    const struct {
        std::string_view key;
        std::optional<char32_t> character;
    } cases[] = {
        {"a", U'a'}, {" ", U' '}, {"\xc3\xa9", U'é'}, {"\xe2\x82\xac", U'€'}, {"\xf0\x9f\x98\x80", U'😀'},
        {"Comma", U','}, {"Enter", std::nullopt}, {"Shift", std::nullopt}, {"", std::nullopt},
        {"ab", std::nullopt}, {"\x01", std::nullopt}, {"\x7f", std::nullopt}, {"\xc2\x85", std::nullopt},
        {"\xff", std::nullopt}, {"\xc3", std::nullopt}, {"e\xcc\x81", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(typed_character(c.key), c.character) << c.key;
}

TEST_F(InputHandlersTest, WhatAChannelLeftHeldIsReleased) {
    HeldInputs& held = phone_.held;
    inputsim::recording::refuse([](const inputsim::SyntheticEvent& e) {
        return e == inputsim::SyntheticEvent(inputsim::ButtonPress{Button::Middle}) ||
               e == inputsim::SyntheticEvent(inputsim::KeyPress{Key::Home});
    });
    for (const char* text : {"keydown,ShiftLeft,Shift", "mousedown,0", "keydown,KeyA,A", "keyup,KeyA,a",
                             "keydown,ShiftLeft,Shift", "mousedown,1", "keydown,Home,Home", "mousedown,2",
                             "mouseup,2"})
        dispatch_message(text);
    EXPECT_THAT(held.held_names(), ElementsAre("ShiftLeft", "Left"));  // failed posts hold nothing
    take_posts();
    take_lines();

    held.release_all();
    EXPECT_THAT(take_posts(), ElementsAre(event(inputsim::ButtonRelease{Button::Left}),
                                          event(inputsim::KeyRelease{Key::ShiftLeft})));
    EXPECT_THAT(take_lines(), ElementsAre("Released what the browser left held: Left, ShiftLeft"));

    held.release_all();  // nothing left: silent
    EXPECT_THAT(take_posts(), IsEmpty());
    EXPECT_THAT(take_lines(), IsEmpty());
}

TEST_F(InputHandlersTest, AfterTheEndEveryPressIsReleasedAsSoonAsItIsNoted) {
    HeldInputs& held = phone_.held;
    dispatch_message("keydown,ControlLeft,Control");
    take_posts();
    held.end();
    EXPECT_THAT(take_posts(), ElementsAre(event(inputsim::KeyRelease{Key::ControlLeft})));
    // A press that was being posted on the channel's thread while the link ended.
    dispatch_message("mousedown,0");
    EXPECT_THAT(take_posts(), ElementsAre(event(inputsim::ButtonPress{Button::Left}),
                                          event(inputsim::ButtonRelease{Button::Left})));
    EXPECT_THAT(held.held_names(), IsEmpty());
}

TEST_F(InputHandlersTest, WhatIsHeldWhenTheRecordGoesAwayIsReleased) {
    {
        PhoneState phone;
        remote_input::dispatch_message(phone, "keydown,AltLeft,Alt");
        take_posts();
    }
    EXPECT_THAT(take_posts(), ElementsAre(event(inputsim::KeyRelease{Key::Alt})));
}

TEST_F(InputHandlersTest, AHiddenPageReleasesWhatItHeld) {
    status::set_event_sink([](std::string_view, std::string_view) {});
    HeldInputs& held = phone_.held;
    for (const char* text : {"mousedown,0", "keydown,ShiftLeft,Shift"}) dispatch_message(text);
    take_posts();
    take_lines();
    // Hidden mid-drag: no key-up or button-up will come from it.
    dispatch_message("controllingstopped");
    EXPECT_THAT(take_posts(), ElementsAre(event(inputsim::ButtonRelease{Button::Left}),
                                          event(inputsim::KeyRelease{Key::ShiftLeft})));
    EXPECT_THAT(held.held_names(), IsEmpty());
    EXPECT_EQ(status::latest_state(), "CONTROLLING_STOPPED");
}

}  // namespace
}  // namespace corvane::remote_input
