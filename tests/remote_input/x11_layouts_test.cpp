// Key and paste messages as the phone page sends them, through remote input and the XTest
// backend, on one Xvfb switched between layouts; an independent client reads what an
// application receives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "clipboard/clipboard.h"
#include "clipboard/memory/memory_clipboard.h"
#include "inputsim/backend.h"
#include "inputsim/simulate.h"
#include "log/log.h"
#include "page_key_messages.h"
#include "remote_input/dispatcher.h"
#include "remote_input/phone_state.h"
#include "x_watcher.h"
#include "xtest_backend.h"
#include "xvfb.h"
// Last: X.h's KeyPress, None and friends are macros.
#include <X11/XKBlib.h>

namespace corvane::remote_input {
namespace {

using namespace std::chrono_literals;
using corvane::test::page_messages;
using corvane::test::Watched;

[[maybe_unused]] auto* const kServer = ::testing::AddGlobalTestEnvironment(new corvane::test::XvfbEnvironment);

constexpr auto kEventTimeout = 5s;
constexpr unsigned kControlMask = 1u << 2;  // X's ControlMask

void set_layout(const std::string& arguments) {
    const std::string command = "setxkbmap " + arguments;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // A round trip on the backend's connection: the server's report of the new keymap is
    // ahead of its reply, so the next key reads it (without it the report can reach that
    // socket a moment after setxkbmap has ended).
    inputsim::pointer_location();
}

std::string describe(const std::vector<Watched>& seen) {
    std::string s;
    for (const auto& e : seen)
        if (e.kind == Watched::Kind::KeyDown) s += std::to_string(e.detail) + ":" + e.typed + " ";
    return s;
}

std::string typed_text(const std::vector<Watched>& seen) {
    std::string text;
    for (const auto& e : seen)
        if (e.kind == Watched::Kind::KeyDown) text += e.text;
    return text;
}

class RemoteInputX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        inputsim::use_backend(inputsim::x11::make_xtest_backend());
        watcher_ = corvane::test::XWatcher::open();
        ASSERT_TRUE(watcher_) << "no X server on DISPLAY";
        clipboard::clear_memory_clipboard();
        log::set_capture([this](std::string_view line) { lines_.emplace_back(line); });
    }
    void TearDown() override {
        log::set_capture(nullptr);
        inputsim::use_backend(nullptr);  // gives its spare keycodes back
    }

    void send(const std::vector<std::string>& messages) {
        for (const auto& m : messages) dispatch_message(phone_, m);
    }
    std::vector<Watched> read_typed(std::size_t bytes) {
        return watcher_->collect([&](const std::vector<Watched>& seen) { return typed_text(seen).size() >= bytes; },
                                 kEventTimeout);
    }

    // Read on a connection of the test's own, after a round trip on it.
    static bool caps_locked() {
        Display* probe = XOpenDisplay(nullptr);
        if (probe == nullptr) return false;
        XkbStateRec state{};
        XkbGetState(probe, XkbUseCoreKbd, &state);
        XCloseDisplay(probe);
        return (state.locked_mods & LockMask) != 0;
    }

    std::unique_ptr<corvane::test::XWatcher> watcher_;
    PhoneState phone_;
    std::vector<std::string> lines_;
};

TEST_F(RemoteInputX11Test, TodaysPageTextAndShortcutsArriveAsTypedOnEveryLayout) {
    const std::string ascii = "yz@\"#' Hello, World! 1+1=2";
    // Characters without a US key, as a page that knows this desktop sends them.
    const std::vector<std::string> others = {"keydown,Unidentified,é", "keyup,Unidentified,é",
                                             "keydown,Unidentified,€", "keyup,Unidentified,€",
                                             "keydown,Unidentified,ñ", "keyup,Unidentified,ñ"};
    for (const std::string layout : {"us", "de", "fr", "us dvorak", "ru", "gb"}) {
        SCOPED_TRACE("layout " + layout);
        set_layout(layout);
        watcher_->discard();

        send(page_messages(ascii));
        send(others);
        const std::string expected = ascii + "é€ñ";
        const auto typed = read_typed(expected.size());
        EXPECT_EQ(typed_text(typed), expected) << describe(typed);

        std::vector<std::string> chords = {"keydown,ControlLeft,Control"};
        for (const char c : std::string("zyacvqws")) {
            const std::string code = std::string("Key") + static_cast<char>(c - 'a' + 'A');
            chords.push_back("keydown," + code + "," + c);
            chords.push_back("keyup," + code + "," + c);
        }
        chords.push_back("keyup,ControlLeft,Control");
        send(chords);
        const auto seen = read_typed(8);
        EXPECT_EQ(typed_text(seen), "zyacvqws");
        for (const auto& e : seen) {
            if (e.kind == Watched::Kind::KeyDown && !e.text.empty()) {
                EXPECT_TRUE(e.state & kControlMask) << e.typed << " arrived without Control";
            }
        }
        EXPECT_TRUE(phone_.held.held_names().empty());
    }
}

// The page's Caps Lock key locks the desktop's; what the page types after it keeps its case.
TEST_F(RemoteInputX11Test, TextAfterThePagesCapsLockArrivesAsTyped) {
    const std::string ascii = "yz@\"#' Hello, World! 1+1=2";
    const std::vector<std::string> caps = {"keydown,CapsLock,CapsLock", "keyup,CapsLock,CapsLock"};
    const std::vector<std::string> others = {"keydown,Unidentified,é", "keyup,Unidentified,é",
                                             "keydown,Unidentified,ñ", "keyup,Unidentified,ñ"};
    for (const std::string layout : {"us", "de"}) {
        SCOPED_TRACE("layout " + layout);
        set_layout(layout);
        send(caps);
        watcher_->discard();
        send(page_messages(ascii));
        send(others);
        const std::string expected = ascii + "éñ";
        const auto typed = read_typed(expected.size());
        EXPECT_EQ(typed_text(typed), expected) << describe(typed);
        EXPECT_TRUE(caps_locked()) << "Caps Lock was not put back";
        send(caps);
        EXPECT_FALSE(caps_locked());
        EXPECT_TRUE(phone_.held.held_names().empty());
    }
}

TEST_F(RemoteInputX11Test, PasteChordIsControlAndTheKeyThatTypesV) {
    for (const std::string layout : {"us dvorak", "ru", "de"}) {
        SCOPED_TRACE("layout " + layout);
        set_layout(layout);
        watcher_->discard();
        lines_.clear();
        dispatch_message(phone_, "paste,hello");
        EXPECT_EQ(clipboard::get_text(), "hello");
        const auto seen = read_typed(1);
        std::vector<std::string> chord;
        for (const auto& e : seen)
            if (e.kind == Watched::Kind::KeyDown && !e.text.empty())
                chord.push_back(e.typed + ((e.state & kControlMask) ? " with Control" : " alone"));
        EXPECT_EQ(chord, std::vector<std::string>{"v with Control"});
        EXPECT_EQ(lines_, std::vector<std::string>{"Pasted 5 characters!"});
    }
}

}  // namespace
}  // namespace corvane::remote_input
